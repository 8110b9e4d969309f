# Bits per byte against compression speed, from the totals compare.py writes.
#   gnuplot -e "datafile='compare.dat'; outfile='compare.png'; subtitle='...'" plot.gp
# Block 0 of the data holds the kit's programs, block 1 the peers; each line is
# "name" <tab> bits per byte <tab> compress MB/s <tab> decompress MB/s.
if (!exists("subtitle")) subtitle = ""
set terminal pngcairo size 1000,650 enhanced font "DejaVu Sans,11"
set output outfile
set datafile separator "\t"
set title "Bits per byte against compression speed\n{/*0.8 ".subtitle."}"
set logscale x 10
set format x "%g"
set xlabel "compression speed, MB/s (log scale; right is faster)"
set ylabel "bits per byte over all files (lower is better)"
set grid xtics mxtics ytics lc rgb "#dddddd"
set key top left box opaque
set offsets graph 0.08, graph 0.12, graph 0.08, graph 0.08
plot datafile index 0 using 3:2 with points pt 7 ps 1.6 lc rgb "#c0392b" title "this kit", \
     datafile index 1 using 3:2 with points pt 5 ps 1.4 lc rgb "#2c6fbb" title "peers", \
     datafile index 0 using 3:2:1 with labels offset char 0.9,0.7 left tc rgb "#c0392b" notitle, \
     datafile index 1 using 3:2:1 with labels offset char 0.9,0.7 left tc rgb "#2c6fbb" notitle
