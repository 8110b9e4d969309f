# Bits per byte against compression speed, from the compare.dat that compare.py
# writes. compare.py passes the frame (fl fr fb ft, fractions of the image), the
# ranges, the ceiling where off-scale programs sit, and the files:
#   gnuplot -e "datafile='...'; outfile='...'; subtitle='...'; width=1000; ..." plot.gp
# Columns of the data: 1 name, 2 bits per byte, 3 compress MB/s, 4 decompress
# MB/s, 5 height shown, 6-7 label position, 8 label alignment (l or r), 9 label,
# 10 1 for the kit's programs and 0 for the peers.
set terminal pngcairo size width,height enhanced font "DejaVu Sans,11"
set output outfile
set datafile separator "\t"
set lmargin at screen fl
set rmargin at screen fr
set bmargin at screen fb
set tmargin at screen ft
set title "Bits per byte against compression speed\n{/*0.8 ".subtitle."}"
set logscale x 10
set format x "%g"
set xrange [xmin:xmax]
set yrange [ymin:ymax]
set xlabel "compression speed, MB/s (log scale; right is faster)"
set ylabel "bits per byte over all files (lower is better)"
set grid xtics mxtics ytics lc rgb "#e0e0e0"
set key bottom right box opaque samplen 1
kit = "#c0392b"
peer = "#2c6fbb"
colour(k) = (k > 0.5) ? 0xc0392b : 0x2c6fbb
onscale(y, shown) = (y == shown) ? shown : 1/0
plot datafile using 3:($10 == 1 ? onscale($2, $5) : 1/0) with points pt 7 ps 1.6 lc rgb kit title "this kit", \
     datafile using 3:($10 == 0 ? onscale($2, $5) : 1/0) with points pt 5 ps 1.4 lc rgb peer title "peers", \
     datafile using 3:($2 != $5 ? $5 : 1/0):(colour($10)) with points pt 9 ps 1.8 lc rgb variable notitle, \
     datafile using 6:7:(strcol(8) eq "l" ? strcol(9) : ""):(colour($10)) with labels left tc rgb variable notitle, \
     datafile using 6:7:(strcol(8) eq "r" ? strcol(9) : ""):(colour($10)) with labels right tc rgb variable notitle
