"""A module or device index is judged on the whole number the client wrote.
Read into an int, 4294967297 (2^32 + 1) and -4294967295 wrap round to 1 and
would act on module 1; 9223372036854775808 (2^63) overflows even a long long
and, cut after ten characters, leaves its tail as the next word. Every
command that takes a module or device index (by a leading number or an
option) refuses all three with its own out-of-range text, on the full system
(config/zyndcsFull.cfg: one module of every kind) and on the ASIC system, and
changes nothing: the state, the statuses, a pattern, a voltage and the
exposure-driver selection such a command would have changed read back the
same, no file is written, and an ASIC register keeps its value; module 1
itself is still taken afterwards. Under the sanitizer build no index reaches
a signed overflow on the way to its refusal.

The other numbers of these commands (a pattern, a channel, a time-out, a
client) are judged the same way: a number no int holds is refused with
"invalid value <number> for <what it stands for>" before anything acts on
it, where reading it into an int would wrap 4294967297 round to 1 and act
on that.

A word in an index's place that is no number as written ("2x", "1x", "0x1",
"2.5"), given with "-module" or ahead of the other words, is the client's
mistake, not an index out of range (read as digits it would be module 1 or
2, which exist): it is refused as "invalid value <word> for the <kind>
module index", naming the word, and changes nothing."""

import os
import shutil

import zyndcsclient as zc
from test_exposure import config_dir
from test_full_system import copy_config

TWO_32_PLUS_1 = "4294967297"
MINUS_TWO_32_MINUS_1 = "-4294967295"
TWO_63 = "9223372036854775808"
BEYOND = (TWO_32_PLUS_1, MINUS_TWO_32_MINUS_1, TWO_63)
# acqcmd and acqproc take only a word of digits for their index, and cldc
# with two words only one that begins with a digit: a negative number there
# is command text, not an index.
POSITIVE = (TWO_32_PLUS_1, TWO_63)

PROBE = "index-probe"  # the file the saving commands would write

SEQ_ALL = "sequencer module index out of range [0,1]"
SEQ_ONE = "sequencer module index out of range [1,1]"
ACQ_ALL = "acquisition module index out of range [0,1]"
ACQ_ONE = "acquisition module index out of range [1,1]"
CLDC_ALL = "CLDC module index out of range [0,9]"
CLDC_ONE = "CLDC module index out of range [1,9]"

# Command form ({n}: the index), its refusal, the numbers it takes as index.
FULL_FORMS = [
    ("seq {n} stop", SEQ_ALL, BEYOND),
    ("seq -module {n} stop", SEQ_ALL, BEYOND),
    ("seqwait {n} 100 10 end", SEQ_ALL, BEYOND),
    ("patclk {n} 1 63 1", SEQ_ALL, BEYOND),
    ("dwelltime {n} 2 0", SEQ_ALL, BEYOND),
    ("ldseq {n} NONE", SEQ_ALL, BEYOND),
    ("ldclk {n} zyndcsDemo.clk", SEQ_ALL, BEYOND),
    ("svclk {n} " + PROBE + ".clk", SEQ_ONE, BEYOND),
    ("getpat {n} 1", SEQ_ONE, BEYOND),
    ("getseq {n} 0", SEQ_ONE, BEYOND),
    ("checkseq {n}", SEQ_ONE, BEYOND),
    ("checkpat {n}", SEQ_ONE, BEYOND),
    ("minpulse {n} 33", SEQ_ONE, BEYOND),
    ("pulsecnt {n} 33", SEQ_ONE, BEYOND),
    ("prginit {n}", SEQ_ONE, BEYOND),
    ("prgrun {n} 0 0 10", SEQ_ONE, BEYOND),
    ("prgstep {n} 0 0 10", SEQ_ONE, BEYOND),
    ("sdebug -mod {n} on", SEQ_ALL, BEYOND),
    ("checktim -module {n} 1.0", SEQ_ONE, BEYOND),
    ("acq {n} stop", ACQ_ALL, BEYOND),
    ("acqcmd {n} STATUS", ACQ_ALL, POSITIVE),
    ("acqproc {n}", ACQ_ALL, POSITIVE),
    ("acqinfo {n}", ACQ_ALL, BEYOND),
    ("rtd {n}", "acquisition module index out of range [1, 1]", BEYOND),
    # 0 or less means module 1 here; a number no int holds is no module.
    ("dkill {n} 3", ACQ_ONE, BEYOND),
    ("dkill -module {n} 3", ACQ_ONE, BEYOND),
    ("diskcreat {n} 1", ACQ_ALL, BEYOND),
    ("diskdel {n}", ACQ_ALL, BEYOND),
    ("getframes {n}", ACQ_ALL, BEYOND),
    ("statistics {n}", ACQ_ALL, BEYOND),
    ("frame {n} DIT gen 1", ACQ_ALL, BEYOND),
    ("cldc {n} enable", CLDC_ALL, POSITIVE),
    ("cldc {n} cvg1 1.5", CLDC_ALL, BEYOND),
    ("cldc -module {n} enable", CLDC_ALL, BEYOND),
    # As for dkill: a non-positive number means module 1.
    ("vget {n}", CLDC_ONE, BEYOND),
    ("vget -module {n}", CLDC_ONE, BEYOND),
    ("tel {n}", CLDC_ONE, BEYOND),
    ("tel {n} dc 1", CLDC_ONE, BEYOND),
    ("tel -module {n}", CLDC_ONE, BEYOND),
    ("restore {n} CLKHI1", CLDC_ONE, BEYOND),
    ("telchan {n} 0", CLDC_ONE, BEYOND),
    ("teldata {n}", CLDC_ONE, BEYOND),
    ("dacchan {n} 0 1.0", CLDC_ONE, BEYOND),
    ("clkmon {n} 1 1", CLDC_ONE, BEYOND),
    ("sv {n} " + PROBE + ".v", CLDC_ONE, BEYOND),
    ("sverr {n} " + PROBE + ".v", CLDC_ONE, BEYOND),
    ("shutter -module {n} open", "shutter module index out of range [1,1]", BEYOND),
    ("tec -module {n} stop", "TEC module index out of range [0,1]", BEYOND),
    ("geosnap -module {n} reset", "GEOSNAP module index out of range [0,1]", BEYOND),
    ("sensrst {n} all", "camera index out of range [0,1]", BEYOND),
    ("aoreset {n} all", "camera index out of range [0,1]", BEYOND),
    ("aoshift {n} 1 1 1", "AO camera index out of range [1,1]", BEYOND),
    ("aoclk {n} 1 1", "AO camera index out of range [1,1]", BEYOND),
    ("aogain {n} 1 100", "AO camera index out of range [0,1]", BEYOND),
    ("adcinfo {n}", "ADC module index out of range [0,1]", BEYOND),
    ("tsu {n} stop", "device index out of range [0,1]", BEYOND),
    ("tsu -dev {n} stop", "device index out of range [0,1]", BEYOND),
    ("ping -dev {n}", "device is not available", BEYOND),
    ("expdrv select aocal{n}", "AO camera instance out of range [1,1]", BEYOND),
]

# Command form ({n}: a value that is no index), what the value stands for.
VALUE_FORMS = [
    ("getpat 1 {n}", "the pattern number"),
    ("getpat {n}", "the pattern number"),
    ("getseq 1 {n}", "the program part"),
    ("minpulse 1 {n}", "the clock number"),
    ("pulsecnt {n}", "the clock number"),
    ("seqwait 1 {n} 10 end", "the interval"),
    ("seqwait 1 100 {n} end", "the time-out"),
    ("seqwait {n} end", "the time-out"),
    ("patclk 1 {n} 63 1", "the pattern number"),
    ("patclk 1 1 {n} 1", "the clock number"),
    ("patclk -module 1 {n} 63 1", "the pattern number"),
    ("dwelltime 1 {n} 0", "the dwell-time factor"),
    ("dwelltime {n} 0", "the dwell-time factor"),
    ("dwelltime 1 2 {n}", "the dwell-time addend"),
    ("prgrun 1 {n} 0 10", "the megaticks"),
    ("prgrun 1 0 {n} 10", "the ticks"),
    ("prgstep 0 0 {n}", "the length"),
    ("prgstep -module 1 {n}", "the length"),
    ("tel 1 dc {n}", "the voltage number"),
    ("tel dc {n}", "the voltage number"),
    ("tel -module 1 chan {n}", "the voltage number"),
    ("telchan 1 {n}", "the channel number"),
    ("telchan {n}", "the channel number"),
    ("dacchan 1 {n} 1.0", "the channel number"),
    ("dacchan -module 1 {n} 1.0", "the channel number"),
    ("clkmon 1 {n} 1", "the monitor number"),
    ("clkmon 1 1 {n}", "the clock number"),
    ("dkill 1 {n}", "the client number"),
    ("dkill {n}", "the client number"),
    ("frame DIT win {n},0,8,8", "the window"),
    ("frame 1 DIT win 0,0,8,{n}", "the window"),
]

# Words that are no number, and the commands that read each of them in an
# index's place ({n}), with what the index stands for.
MISTYPED = ("2x", "1x", "0x1", "2.5")
SEQ_WORD = "the sequencer module index"
ACQ_WORD = "the acquisition module index"
CLDC_WORD = "the CLDC module index"
WORD_FORMS = [
    ("seq {n} stop", SEQ_WORD),
    ("seq -module {n} stop", SEQ_WORD),
    ("seqwait {n} 100 10 end", SEQ_WORD),
    ("patclk {n} 1 63 1", SEQ_WORD),
    ("patclk -module {n} 1 63 1", SEQ_WORD),
    ("dwelltime {n} 2 0", SEQ_WORD),
    ("ldseq {n} NONE", SEQ_WORD),
    ("ldclk -module {n} zyndcsDemo.clk", SEQ_WORD),
    ("svclk {n} " + PROBE + ".clk", SEQ_WORD),
    ("getpat {n} 1", SEQ_WORD),
    ("getseq {n} 0", SEQ_WORD),
    ("checkseq -module {n}", SEQ_WORD),
    ("checkpat -module {n}", SEQ_WORD),
    ("minpulse {n} 33", SEQ_WORD),
    ("pulsecnt -module {n} 33", SEQ_WORD),
    ("prginit -module {n}", SEQ_WORD),
    ("prgrun {n} 0 0 10", SEQ_WORD),
    ("prgstep -module {n} 10", SEQ_WORD),
    ("sdebug -mod {n} on", SEQ_WORD),
    ("checktim -module {n} 1.0", SEQ_WORD),
    ("acq {n} stop", ACQ_WORD),
    ("acq -module {n} stop", ACQ_WORD),
    ("acqcmd -module {n} STATUS", ACQ_WORD),
    ("acqinfo {n}", ACQ_WORD),
    ("rtd -module {n}", ACQ_WORD),
    ("dkill {n} 3", ACQ_WORD),
    ("dkill -module {n} 3", ACQ_WORD),
    ("diskdel -module {n}", ACQ_WORD),
    ("getframes {n}", ACQ_WORD),
    ("statistics -module {n}", ACQ_WORD),
    ("frame {n} DIT gen 1", ACQ_WORD),
    ("frame -module {n} DIT gen 1", ACQ_WORD),
    ("vget -module {n}", CLDC_WORD),
    ("tel {n} dc 1", CLDC_WORD),
    ("tel -module {n}", CLDC_WORD),
    ("restore {n} CLKHI1", CLDC_WORD),
    ("telchan {n} 0", CLDC_WORD),
    ("teldata -module {n}", CLDC_WORD),
    ("dacchan {n} 0 1.0", CLDC_WORD),
    ("clkmon -module {n} 1 1", CLDC_WORD),
    # cldc reads a leading "2x" as module 2 and function "x"; its option
    # takes the word whole.
    ("cldc -module {n} enable", CLDC_WORD),
    ("cldc -module {n} cvg1 1.5", CLDC_WORD),
    ("sv {n} " + PROBE + ".v", CLDC_WORD),
    ("sv -module {n} " + PROBE + ".v", CLDC_WORD),
    ("sverr {n} " + PROBE + ".v", CLDC_WORD),
    ("sverr -module {n} " + PROBE + ".v", CLDC_WORD),
    ("shutter -module {n} open", "the shutter module index"),
    ("tec -module {n} stop", "the TEC module index"),
    ("geosnap -module {n} reset", "the GEOSNAP module index"),
    ("sensrst -module {n} all", "the camera index"),
    ("aoreset -module {n} all", "the camera index"),
    ("aoshift {n} 1 1 1", "the AO camera index"),
    ("aoclk -module {n} 1 1", "the AO camera index"),
    ("aogain {n} 1 100", "the AO camera index"),
    ("aogain -module {n} 1 100", "the AO camera index"),
    ("adcinfo {n}", "the ADC module index"),
    ("adcinfo -module {n}", "the ADC module index"),
    ("expdrv select aocal{n}", "the AO camera instance"),
]


def word_forms(forms):
    """The forms as refuse_all takes them: each with every mistyped word."""
    return [(form, "invalid value {n} for " + what, MISTYPED) for form, what in forms]


ASIC_ONE = "ASIC module index out of range [1,1]"
ASIC_FORMS = [
    ("scard {n} 0x4000 2", ASIC_ONE, BEYOND),
    ("scard -module {n} 0x4000 2", ASIC_ONE, BEYOND),
    ("scawr {n} 0x4000 5", ASIC_ONE, BEYOND),
    ("scawr -module {n} 0x4000 5", ASIC_ONE, BEYOND),
]


def online(launch, workdir, cfg):
    """The system of `cfg` online with a logged-in client."""
    data = workdir / "dataroot" / "data"
    data.mkdir(parents=True)
    server = launch("-sim", "-cfg", cfg, env={"DATAROOT": str(data.parent), "INS_ROOT": None})
    with zc.EventClient(server.evt_port) as events:
        events.wait_for(lambda lines: "SYS_subState idle" in lines)
    assert server.command("online", 60) == (True, "OK")
    assert server.command("login engineer zyn-demo") == (True, "OK")
    return server


def answers(server, commands):
    return [server.command(command, 60) for command in commands]


def refuse_all(server, forms, snapshot, workdir):
    """Each form with each of its numbers answers its refusal ({n} in it
    stands for the number); afterwards the snapshot reads back the same and
    no probe file exists."""
    before = answers(server, snapshot)
    for form, refusal, numbers in forms:
        for number in numbers:
            command = form.format(n=number)
            assert server.command(command, 60) == (False, refusal.format(n=number)), command
        assert answers(server, snapshot) == before, form
        assert not [path for path in workdir.rglob(PROBE + ".*")], form


def test_every_index_beyond_int_is_out_of_range_on_the_full_system(launch, workdir):
    server = online(launch, workdir, copy_config(workdir))
    # A voltage away from its configured value, for "restore" to show.
    assert server.command("setup DET.CLDC1.CLKHI1 4.0") == (True, "OK")
    snapshot = [
        "state",
        "status DET.SEQ1.PRGFILE DET.SEQ1.STATUS DET.CLDC1.CLKHI1 DET.ACQ1.PROC DET.TEC1.STATUS DET.AO1.GAIN",
        "getpat 1 1",  # patclk and dwelltime change it
        "vget 1",
        "expdrv config",  # no exposure driver selected
    ]
    assert [ok for ok, _ in answers(server, snapshot)] == [True] * 4 + [False]
    refuse_all(server, FULL_FORMS, snapshot, workdir)
    refuse_all(server, [(form, "invalid value {n} for " + what, BEYOND) for form, what in VALUE_FORMS], snapshot,
               workdir)
    refuse_all(server, word_forms(WORD_FORMS), snapshot, workdir)
    # What was refused was the number: module 1 itself is taken.
    assert server.command("seq 1 stop") == (True, "OK")
    assert server.command("restore 1 CLKHI1") == (True, "OK")
    assert server.command("status DET.CLDC1.CLKHI1") == (True, "DET.CLDC1.CLKHI1 4.500")


def test_every_index_beyond_int_is_out_of_range_on_the_asic_system(launch, workdir):
    for entry in os.listdir(config_dir()):
        if entry.startswith("zyndcsDemoAsic.") or entry == "jnrkdd.uus":
            shutil.copy(os.path.join(config_dir(), entry), workdir / entry)
    server = online(launch, workdir, workdir / "zyndcsDemoAsic.cfg")
    snapshot = ["state", "scard 1 0x4000 2"]
    assert [ok for ok, _ in answers(server, snapshot)] == [True, True]
    refuse_all(server, ASIC_FORMS, snapshot, workdir)
    refuse_all(server, word_forms([("scard -module {n} 0x4000 2", "the ASIC module index"),
                                   ("scawr -module {n} 0x4000 5", "the ASIC module index")]), snapshot, workdir)
