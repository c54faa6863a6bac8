// The copy run over all pairs, and the privileges it needs for access rights.
#ifndef KELMOT_APPLY_COPY_RUN_H_
#define KELMOT_APPLY_COPY_RUN_H_

namespace kelmot {

void CopyRun();
int EnablePrivileges();

}  // namespace kelmot

#endif  // KELMOT_APPLY_COPY_RUN_H_
