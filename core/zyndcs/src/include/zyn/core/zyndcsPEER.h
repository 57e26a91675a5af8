// What the controller needs of the module kinds that work together with the
// clock/bias module and the sequencer on their own board (video converters
// and camera heads), beyond their module base.
//
// Such a class derives from its module base and from zyndcsPEER. The
// controller holds those kinds as plain zynbMOD and finds this part with
// dynamic_cast, so a module that lacks it still takes part in everything
// else; it only gets no partner, no gain and counts as a converter board
// with no channels.
//
// Ownership: partners are only pointed to; the controller owns and deletes
// them (after the modules that point to them are gone or on the same
// shutdown).
#pragma once

class zyndcsCLDC0;
class zyndcsSEQ0;

class zyndcsPEER {
 public:
  virtual ~zyndcsPEER() = default;

  // The first clock/bias module with the same board index (video
  // converters: their clock/bias module; AO heads: their bias module).
  // Called by the controller's Initialize only when one is found.
  virtual void PeerCLDC(zyndcsCLDC0* cldc) { (void)cldc; }
  // The first sequencer with the same board index (AO, DADI and ZODU heads).
  virtual void PeerSEQ(zyndcsSEQ0* seq) { (void)seq; }

  // Number of converter channels of a video converter board; a board with
  // 32 gets the identity of the 32-channel board on simulated links. 0 for
  // every other kind.
  virtual int PeerChannels() const { return 0; }

  // Sets the gain the controller gives an AO head once every clock/bias
  // module is enabled (1: gain 1 on all quadrants). 0 (success) or -1 with
  // the text in the module's error buffer; other kinds succeed.
  virtual int PeerGain(double gain) {
    (void)gain;
    return 0;
  }
};
