; The KELMOT installer for Windows, built by scripts/windows-package.sh with
; makensis. Defines passed with -D: VERSION (2.0c), VERSION_NUMBERS (2.0.3.0),
; ARCH (x64 or x86), STAGE
; (the folder holding the files to install), OUTFILE.
;
; Installs for the current user (%LOCALAPPDATA%\Programs\KELMOT) or, with the
; rights to do so, for all users (Program Files\KELMOT); the page asks, and
; silently (/S) /CurrentUser or /AllUsers choose (all users by default when
; allowed). /PATH, or the component on the page, adds the folder to that
; user's or the machine's PATH. The uninstaller removes the files, the PATH
; entry it added and its registry key; each user's settings and logs in
; %APPDATA%\KELMOT are theirs and stay.
!if "${ARCH}" == "x64"
  ; A 64-bit installer: it runs where a 64-bit Windows (or Wine) runs, and
  ; writes to the 64-bit Program Files and registry.
  Target amd64-unicode
!else
  Unicode true
!endif
SetCompressor /SOLID lzma
RequestExecutionLevel user

!ifndef VERSION | VERSION_NUMBERS | ARCH | STAGE | OUTFILE
  !error "VERSION, VERSION_NUMBERS, ARCH, STAGE and OUTFILE must be defined"
!endif

!define PRODUCT "KELMOT"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KELMOT"
!define MACHINE_ENVIRONMENT "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"

!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_INSTALLMODE_INSTDIR "KELMOT"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_VALUENAME "InstallMode"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_VALUENAME "InstallLocation"
!if "${ARCH}" == "x64"
  !define MULTIUSER_USE_PROGRAMFILES64
!endif
!include MultiUser.nsh
!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include StrFunc.nsh
!include WinMessages.nsh
!include x64.nsh
Var path
${Using:StrFunc} StrStr
${Using:StrFunc} UnStrRep

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
BrandingText "${PRODUCT} ${VERSION} (${ARCH})"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION_NUMBERS}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} installer (${ARCH})"

!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; The PATH value of the chosen mode: the machine's or the user's.
!macro ReadPath out
  ${If} $MultiUser.InstallMode == "AllUsers"
    ReadRegStr ${out} HKLM "${MACHINE_ENVIRONMENT}" "Path"
  ${Else}
    ReadRegStr ${out} HKCU "Environment" "Path"
  ${EndIf}
!macroend
!macro WritePath value
  ${If} $MultiUser.InstallMode == "AllUsers"
    WriteRegExpandStr HKLM "${MACHINE_ENVIRONMENT}" "Path" "${value}"
  ${Else}
    WriteRegExpandStr HKCU "Environment" "Path" "${value}"
  ${EndIf}
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
!macroend

Section "KELMOT (required)" SecProgram
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "${STAGE}\kelmot.exe"
  File "${STAGE}\README.txt"
  !if /FileExists "${STAGE}\LICENSE.txt"
    File "${STAGE}\LICENSE.txt"
  !endif
  SetOutPath "$INSTDIR\examples"
  File /r "${STAGE}\examples\*"
  ; No kelmot.ini beside the program: an installed copy keeps each user's
  ; settings and log in %APPDATA%\KELMOT.
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT} ${VERSION} (${ARCH})"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\kelmot.exe"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallMode" "$MultiUser.InstallMode"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S /$MultiUser.InstallMode'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section /o "Add to PATH" SecPath
  !insertmacro ReadPath $path
  ${StrStr} $0 ";$path;" ";$INSTDIR;"
  ${If} $0 != ""
    DetailPrint "$INSTDIR is already in PATH"
    Return
  ${EndIf}
  ; Strings here hold at most ${NSIS_MAX_STRLEN} characters: a longer PATH
  ; would be cut short if written back, so it is left alone.
  StrLen $1 "$path;$INSTDIR"
  ${If} $1 >= ${NSIS_MAX_STRLEN}
    DetailPrint "PATH is too long to be changed safely here: add $INSTDIR to it yourself"
    MessageBox MB_OK|MB_ICONEXCLAMATION "PATH is too long to be changed safely by the installer: add $INSTDIR to it yourself." /SD IDOK
    Return
  ${EndIf}
  ${If} $path == ""
    StrCpy $path "$INSTDIR"
  ${Else}
    StrCpy $path "$path;$INSTDIR"
  ${EndIf}
  !insertmacro WritePath $path
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "AddedToPath" 1
SectionEnd

LangString DESC_SecProgram ${LANG_ENGLISH} "kelmot.exe, the README and the example backup set."
LangString DESC_SecPath ${LANG_ENGLISH} "Lets a console run kelmot from any folder."
!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecProgram} $(DESC_SecProgram)
  !insertmacro MUI_DESCRIPTION_TEXT ${SecPath} $(DESC_SecPath)
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function .onInit
  !if "${ARCH}" == "x64"
    ${IfNot} ${RunningX64}
      MessageBox MB_OK|MB_ICONSTOP "This is the 64-bit KELMOT; take the x86 installer for this Windows." /SD IDOK
      Abort
    ${EndIf}
    SetRegView 64
  !endif
  !insertmacro MULTIUSER_INIT
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/PATH" $R1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecPath} ${SF_SELECTED}
  ${EndIf}
FunctionEnd

Section "Uninstall"
  ReadRegDWORD $0 SHCTX "${UNINSTALL_KEY}" "AddedToPath"
  ${If} $0 == 1
    !insertmacro ReadPath $path
    StrLen $1 $path
    ${If} $1 < ${NSIS_MAX_STRLEN}
      ${UnStrRep} $path ";$path;" ";$INSTDIR;" ";"
      ; The separators put around it above.
      StrCpy $path $path "" 1
      StrCpy $path $path -1
      !insertmacro WritePath $path
    ${Else}
      DetailPrint "PATH is too long to be changed safely here: remove $INSTDIR from it yourself"
    ${EndIf}
  ${EndIf}
  Delete "$INSTDIR\kelmot.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\LICENSE.txt"
  RMDir /r "$INSTDIR\examples"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: files a user put there stay.
  RMDir "$INSTDIR"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
SectionEnd

Function un.onInit
  !if "${ARCH}" == "x64"
    SetRegView 64
  !endif
  !insertmacro MULTIUSER_UNINIT
FunctionEnd
