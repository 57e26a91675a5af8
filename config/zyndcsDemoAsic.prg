#############################################################################
# zyndcsDemoAsic.prg - program file of the ASIC demo
#
# USE names the parameters the script reads (DET.SEQ.DIT: the integration
# time the client asked for). The script between SCRIPT and SCRIPT_END runs
# in Tcl (zyndcsSeqTcl): every USE parameter is a variable (DET.SEQ.DIT is
# $DET_SEQ_DIT), and so are FRAME (the time of one frame read in seconds),
# RESET and PIXEL; "result <name> <value>" hands a readout parameter back.
#############################################################################
USE DET.SEQ.DIT
SCRIPT !tcl
# As many groups as fit in the integration time, at least one.
set ngrp [expr {$FRAME > 0 ? int(double($DET_SEQ_DIT) / $FRAME) : 1}]
if {$ngrp < 1} { set ngrp 1 }
result DET.SCA.NGRP $ngrp
SCRIPT_END
