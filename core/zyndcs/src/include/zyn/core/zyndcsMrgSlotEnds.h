// What becomes of the merger slots when the server ends (zyndcsMRGSHM.h
// says who removes a slot).
//
// A server that ends normally stops its relay, which lets its slots go:
// removed, or left to the merge process still at work in one. Before that,
// the merge log the server saves names the merges still running; the next
// start takes their ends from their slots. Those slots are marked kept for
// the merge log, so that neither the relay nor the merge removes them; the
// next relay takes them over and removes them at its own end.
//
// A relay that died an instant before the server ends (its death not yet
// collected, so no relay was started in its place) let nothing go: the
// server lets go of the slots itself once its relay is stopped, as the
// relay would have.
//
// A server that dies gets its relay ended by the watchdog, and the relay
// lets its slots go as at a normal end. For a relay that died as well the
// server registers a clean-up line with the watchdog: the relay program
// with -remove, which lets go of the slots at the keys of the server's
// HOME (the watchdog runs with the server's environment) as a relay does -
// a slot nobody uses is removed, one a merge process still works on is left
// to that process, and another program's object at a key, or a slot another
// server's relay keeps, stays.
#pragma once

#include <string>
#include <vector>

class zyndcsMRGLIST;

// "'<path of zyndcsMergeEvt>' -remove [<pid> ...]", quoted for /bin/sh:
// the pids of `makers`, the relays and merge processes the server started,
// whose half slots the clean-up removes too.
std::string zyndcsMergeSlotsCleanupLine(const std::vector<int>& makers);

// Lets go of the four slots at this process's keys as a relay does at its
// end (zyndcsMRGSHM::LetGo with `makers`): the watchdog's clean-up, and the
// server's own end for a relay that died a moment before it.
void zyndcsMergeSlotsLetGo(const std::vector<int>& makers);

// Marks the slot of every merger that an entry of `list` names as running
// (status 2..127) kept for the merge log.
void zyndcsMergeKeepSlotsForLog(const zyndcsMRGLIST& list);
