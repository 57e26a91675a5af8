"""The controller-module cards of stored files, on the demo system in
simulation (one sequencer, one standard clock/bias board, one video
converter): the sequencer's mode, trigger and window cards in their order
and its SELEX card; the converter's settings; the clock/bias board's status
and file, and with DET.FRAM.EXTHDR T also its details, DAC conversion and
complete clock and bias tables with the telemetry, read while it is stale
(going online reads it). With a dictionary entry marked for FITS the actual
integration time leads the sequencer's cards. A module whose FITS flag is
off gives no card at all. On the AO demo system: the camera head's cards
and phase levels. Every file passes fitsverify."""

import os

import pytest

from test_exposure import check_file, config_dir, exposures  # noqa: F401  (exposures is a fixture)

SEQ_ORDER = ["CONT", "OPTIMIZE", "RUNCTRL", "CVTEXT", "SYNCEXT", "TRIGGER", "TRIGMODE", "TIMEFAC", "TIMEADD",
             "WIN STRX", "WIN STRY", "WIN NX", "WIN NY", "WIN ROT"]
ADC_ORDER = ["OFFSET", "DELAY", "CLAMP", "FILTER", "PPENA", "PPNINT", "PPNSAMP", "PPNX", "PPNY", "PPFOWLER",
             "PPINVERT"]


def one_file(e, *settings):
    for setting in settings:
        assert e.ok(f"setup {setting}") == "OK", setting
    e.store_frames(1)
    assert e.ok("start") == "OK"
    assert e.ok("wait", timeout=60) == "success"
    files = sorted(e.data.glob("*.fits"))
    assert files
    header = check_file(str(files[-1]))
    for path in files:
        path.unlink()
    return header


def reads(e):
    """How often the server read the clock/bias board's telemetry so far."""
    return e.server.stdout_text().count("zyndcsSRV: reading telemetry of CLDC module 1\n")


def group(header, prefix):
    """The keywords (without the prefix) that start with `prefix`, in header
    order; astropy lists hierarchical keywords without "HIERARCH "."""
    prefix = prefix[len("HIERARCH "):]
    return [key[len(prefix):] for key in header.keys() if key.startswith(prefix)]


def test_short_form_cards(exposures):  # noqa: F811
    header = one_file(exposures(), "DET.FRAM.EXTHDR F")
    assert group(header, "HIERARCH DET SEQ1 ")[-len(SEQ_ORDER) - 1:] == SEQ_ORDER + ["SLX ENA"]
    assert header["HIERARCH DET SEQ1 SLX ENA"] is False
    # The simulated board answers its temperature: the card leads.
    assert group(header, "HIERARCH DET ADC1 ") == ["TEMP"] + ADC_ORDER
    assert header["HIERARCH DET ADC1 CLAMP"] is False
    # Without the extended header: status and file only.
    assert group(header, "HIERARCH DET CLDC1 ") == ["STATUS", "FILE"]
    assert header["HIERARCH DET CLDC1 FILE"] == "zyndcsDemo.v"
    assert header["HIERARCH DET CLDC1 STATUS"] in ("enabled", "disabled")


def test_extended_form_cards(exposures):  # noqa: F811
    e = exposures()
    header = one_file(e, "DET.FRAM.EXTHDR T")
    keys = group(header, "HIERARCH DET CLDC1 ")
    # The board details come first (the board's own telemetry channels, when
    # it has them, follow the offsets), then status, file and conversion.
    assert keys[:6] == ["NAME", "SPEC", "PREAMP", "DIODE", "CLKOFF", "DCOFF"]
    assert all(k.startswith("TEL") for k in keys[6:keys.index("STATUS")])
    assert header["HIERARCH DET CLDC1 NAME"] == "Clock/Bias 1"
    assert header.comments["HIERARCH DET CLDC1 NAME"] == "Module name"
    assert header["HIERARCH DET CLDC1 SPEC"] == "CLDC"
    assert header.comments["HIERARCH DET CLDC1 SPEC"] == "Type specification"
    at = keys.index("STATUS")
    assert keys[at:at + 5] == ["STATUS", "FILE", "CVOFF", "CVG1", "CVG2"]
    assert header.comments["HIERARCH DET CLDC1 CVG1"] == "DAC conversion gain"
    # The tables: every used clock gives name and set value of both levels,
    # every used bias its name and set value, each set value as the status
    # keyword shows it.
    clocks = [k for k in keys if k.startswith("CLKLONM")]
    biases = [k for k in keys if k.startswith("DCNM")]
    assert clocks and biases
    for name in ("CLKLONM1", "CLKLO1", "CLKHINM1", "CLKHI1", "DCNM1", "DC1"):
        assert name in keys, name
    assert keys.index("CLKLONM1") < keys.index("CLKLO1") < keys.index("CLKHINM1") < keys.index("DCNM1")
    ok, text = e.server.command("status DET.CLDC1.DC1")
    assert ok
    assert float(header["HIERARCH DET CLDC1 DC1"]) == pytest.approx(float(text.split()[-1]), abs=5e-4)
    assert header.comments["HIERARCH DET CLDC1 DC1"] == "[V] Bias voltage setup value"
    assert header.comments["HIERARCH DET CLDC1 CLKLO1"] == "[V] Setup value for clock low"


def test_extended_cards_carry_fresh_telemetry(exposures):  # noqa: F811
    """Each level and bias with a telemetry channel gives its reading right
    after its set value. The board's telemetry is read when it is stale:
    while going online (so the first exposure does not wait for it), and
    for a header after a voltage changed (not for an unchanged board, nor
    without the extended header); the next header then carries the new
    reading."""
    e = exposures()
    assert reads(e) == 1
    header = one_file(e, "DET.FRAM.EXTHDR T")
    assert reads(e) == 1
    keys = group(header, "HIERARCH DET CLDC1 ")
    at = keys.index("CLKLONM1")
    assert keys[at:at + 6] == ["CLKLONM1", "CLKLO1", "CLKLOT1", "CLKHINM1", "CLKHI1", "CLKHIT1"]
    at = keys.index("DCNM1")
    assert keys[at:at + 3] == ["DCNM1", "DC1", "DCT1"]
    for set_key, tel_key in (("CLKLO1", "CLKLOT1"), ("CLKHI1", "CLKHIT1"), ("DC1", "DCT1")):
        assert header[f"HIERARCH DET CLDC1 {tel_key}"] == pytest.approx(header[f"HIERARCH DET CLDC1 {set_key}"],
                                                                        abs=0.01), tel_key
    assert header.comments["HIERARCH DET CLDC1 DCT1"] == "[V] Telemetry value bias"
    assert header.comments["HIERARCH DET CLDC1 CLKLOT1"] == "[V] Telemetry value clock-lo"
    old = header["HIERARCH DET CLDC1 DCT1"]
    new = -1.25 if abs(old + 1.25) > 0.5 else -3.75
    one_file(e, "DET.FRAM.EXTHDR T")
    assert reads(e) == 1
    assert e.ok(f"setup DET.CLDC1.DC1 {new}") == "OK"
    one_file(e, "DET.FRAM.EXTHDR F")
    assert reads(e) == 1
    header = one_file(e, "DET.FRAM.EXTHDR T")
    assert reads(e) == 2
    assert header["HIERARCH DET CLDC1 DC1"] == pytest.approx(new)
    assert header["HIERARCH DET CLDC1 DCT1"] == pytest.approx(new, abs=0.01)


def test_actual_integration_time_card(exposures):  # noqa: F811
    """The demo dictionary marks the sequencer's actual integration time for
    FITS headers: it leads the sequencer's cards, printed with the entry's
    format and carrying the entry's comment."""
    e = exposures()
    header = one_file(e, "DET.FRAM.EXTHDR F")
    keys = group(header, "HIERARCH DET SEQ1 ")
    assert keys[keys.index("REALDIT"):][:2] == ["REALDIT", "CONT"]
    ok, text = e.server.command("status DET.SEQ1.REALDIT")
    assert ok
    card = header.cards["HIERARCH DET SEQ1 REALDIT"]
    assert card.image.split("=")[1].split("/")[0].strip() == text.split()[-1]
    assert card.comment == "Actual integration time"


def test_modules_whose_fits_flag_is_off_give_no_cards(exposures):  # noqa: F811
    header = one_file(exposures(), "DET.FRAM.EXTHDR T", "DET.SEQ1.FITS F", "DET.CLDC1.FITS F", "DET.ADC1.FITS F")
    for prefix in ("HIERARCH DET SEQ1 ", "HIERARCH DET CLDC1 ", "HIERARCH DET ADC1 "):
        assert group(header, prefix) == [], prefix


def test_camera_head_cards(exposures):  # noqa: F811
    """The AO demo system's standard head: 16 delays, the front-end boards,
    and with the extended header its phase levels."""
    header = one_file(exposures(cfg=os.path.join(config_dir(), "zyndcsDemoAo.cfg")), "DET.FRAM.EXTHDR T")
    keys = group(header, "HIERARCH DET AO1 ")
    afe = [f"AFEGAIN{f}" for f in range(1, 9)] + ["CLMPL", "CLMPR"] + \
        [f"AFECLAMP{f}" for f in range(1, 9)] + [f"AFEIN{f}" for f in range(1, 9)]
    delays = [f"DELAY{d}" for d in range(1, 17)]
    at = keys.index("MASTER")
    assert keys[0] == "REV"
    assert keys[at:at + 2 + len(delays) + len(afe)] == ["MASTER", "GAIN"] + delays + afe
    phases = [f"IPHLVL{n}" for n in range(1, 5)] + [f"SPHLVL{n}" for n in range(1, 5)]
    assert keys[at + 2 + len(delays) + len(afe):] == phases
    assert header.comments["HIERARCH DET AO1 AFEGAIN1"] == "[dB] AFE amplifier gain"
