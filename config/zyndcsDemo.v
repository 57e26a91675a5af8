#############################################################################
# zyndcsDemo.v - voltage configuration of the simulated demo detector
#
# Clock levels and bias voltages of clock/bias board 1 (DET.CLDC1 in
# zyndcsDemo.cfg, which names this file with DET.CLDC1.FILE). The server
# reads the file when the keyword is set and writes the voltages to the
# board when it can reach it: at once while online, otherwise when the
# system goes online.
#
# Syntax (docs/keyword-files.md): one statement per line, "KEYWORD value;",
# "#" starts a comment, texts with blanks in double quotes. The number after
# the keyword name is the clock (1..18 on this board) or the bias voltage
# (1..28). Values are in volts, rounded to 1 mV.
#
#     DET.CLDC.CLKHIi / CLKLOi     high / low level of clock i
#     DET.CLDC.CLKHINMi / CLKLONMi name of that level
#     DET.CLDC.CLKHIRAi / CLKLORAi allowed range "[minimum, maximum]"
#     DET.CLDC.DCi                 bias voltage i
#     DET.CLDC.DCNMi               name of bias voltage i
#     DET.CLDC.DCRAi               allowed range "[minimum, maximum]"
#     DET.CLDC.CLKOFF / DCOFF      clock / bias offset; NaN: computed from
#                                  the ranges
#     DET.CLDC.ILCK                hardware interlock T/F
#
# A file that names any clock level defines the whole clock table: clocks
# it does not name are set to 0 V with the range 0..5 V. Likewise a file
# that names any bias voltage sets the other biases to 0 V (range -9..9 V).
# Every voltage must lie within its range, or the file is refused as a
# whole and the board keeps its previous voltages.
#############################################################################

#----------------------------------------------------------------------------
# Offsets: the bias offset lifts the bias converters so that they reach
# negative voltages (DC1, DC4); the clocks stay between 0 and 5 V.
#----------------------------------------------------------------------------
DET.CLDC.CLKOFF      0.0;
DET.CLDC.DCOFF       NaN;
DET.CLDC.ILCK        F;

#----------------------------------------------------------------------------
# Clocks: the three phases of the image area and the transfer gate
#----------------------------------------------------------------------------
DET.CLDC.CLKLONM1    "IMAGE PHASE 1 LOW";
DET.CLDC.CLKLO1      0.500;
DET.CLDC.CLKHINM1    "IMAGE PHASE 1 HIGH";
DET.CLDC.CLKHI1      4.500;

DET.CLDC.CLKLONM2    "IMAGE PHASE 2 LOW";
DET.CLDC.CLKLO2      0.500;
DET.CLDC.CLKHINM2    "IMAGE PHASE 2 HIGH";
DET.CLDC.CLKHI2      4.500;

DET.CLDC.CLKLONM3    "IMAGE PHASE 3 LOW";
DET.CLDC.CLKLO3      0.500;
DET.CLDC.CLKHINM3    "IMAGE PHASE 3 HIGH";
DET.CLDC.CLKHI3      4.500;

DET.CLDC.CLKLONM4    "TRANSFER GATE LOW";
DET.CLDC.CLKLO4      1.000;
DET.CLDC.CLKHINM4    "TRANSFER GATE HIGH";
DET.CLDC.CLKHI4      4.000;

#----------------------------------------------------------------------------
# Bias voltages
#----------------------------------------------------------------------------
DET.CLDC.DCNM1       "SUBSTRATE";
DET.CLDC.DCRA1       "[-5.000, 0.000]";
DET.CLDC.DC1         -2.500;

DET.CLDC.DCNM2       "OUTPUT DRAIN";
DET.CLDC.DC2         3.300;

DET.CLDC.DCNM3       "RESET DRAIN";
DET.CLDC.DC3         5.000;

DET.CLDC.DCNM4       "OUTPUT GATE";
DET.CLDC.DCRA4       "[-3.000, 3.000]";
DET.CLDC.DC4         -1.200;
