# Scaling plot of the kelmot benchmarks: no-change backup time and peak memory
# against the number of files, log-log, kelmot beside rsync.
#
#   gnuplot -e "datafile='scaling.dat'; outfile='bench-scaling.svg'; n0=10000; t0=0.1" plot.gnuplot
#
# datafile columns: files, kelmot seconds, rsync seconds, kelmot peak RSS MiB,
# rsync peak RSS MiB, peak RSS MiB of an older build (NaN when not measured).
# n0 and t0 anchor the dashed "proportional to n" line at kelmot's first point;
# tslopes and mslopes are the growth slopes shown in the titles; memlimit is the
# memory target in bytes a file; hasbase=1 draws the older build's memory.
if (!exists("datafile")) datafile = "scaling.dat"
if (!exists("outfile")) outfile = "bench-scaling.svg"
if (!exists("n0")) n0 = 10000
if (!exists("t0")) t0 = 0.1
if (!exists("tslopes")) tslopes = "-"
if (!exists("mslopes")) mslopes = "-"
if (!exists("memlimit")) memlimit = 150
if (!exists("hasbase")) hasbase = 0

set terminal svg size 1200,500 dynamic font "sans,11" noenhanced background rgb "white"
set output outfile
set multiplot layout 1,2 title "kelmot b (no change, destination list stored) vs rsync -a"
set logscale xy
set grid xtics ytics mxtics mytics lc rgb "#dddddd"
set key top left
set xlabel "files"
set format x "%.0s%c"
set style line 1 lc rgb "#1f77b4" lw 2 pt 7 ps 1.2
set style line 2 lc rgb "#d62728" lw 2 pt 5 ps 1.2
set style line 3 lc rgb "#777777" lw 1 dt 2
set style line 4 lc rgb "#9467bd" lw 1.5 pt 9 ps 1.0 dt 3

set title "time (median); kelmot's slopes: ".tslopes
set ylabel "seconds"
plot datafile using 1:2 with linespoints ls 1 title "kelmot b", \
     datafile using 1:3 with linespoints ls 2 title "rsync -a", \
     t0 * x / n0 with lines ls 3 title "proportional to n"

set title "peak resident set size; kelmot's slopes: ".mslopes
set ylabel "MiB"
if (hasbase) {
  plot datafile using 1:4 with linespoints ls 1 title "kelmot b", \
       datafile using 1:6 with linespoints ls 4 title "kelmot b, before", \
       datafile using 1:5 with linespoints ls 2 title "rsync -a (largest process)", \
       memlimit * x / 1048576 with lines ls 3 title sprintf("%d bytes a file (target)", memlimit)
} else {
  plot datafile using 1:4 with linespoints ls 1 title "kelmot b", \
       datafile using 1:5 with linespoints ls 2 title "rsync -a (largest process)", \
       memlimit * x / 1048576 with lines ls 3 title sprintf("%d bytes a file (target)", memlimit)
}
unset multiplot
