// The interface to the acquisition processes.
//
// This first version holds the calls the server makes at start-up; the
// process launch, control, parameter and data calls join it with the
// acquisition processes.
#pragma once

#include <csignal>
#include <string>

// Result convention of every call: 0 success, -1 an i/o error of the link,
// another value a refusal; the reason (at most 255 characters) in `text`.

// Prepares the library for use. Idempotent.
int zynppDataInit();

// Selects the command transport; only "tcp" exists.
int zynppSelectCom(const char* transport, std::string& text);

// Hook through which the library's threads set their signal mask; the server
// points it at pthread_sigmask.
using zynppSigMaskFn = int (*)(int how, const sigset_t* set, sigset_t* old);
extern zynppSigMaskFn zynppSigMask;
