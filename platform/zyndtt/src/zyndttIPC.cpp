/*
 * Gives the base publisher its own type name; behaviour stays inherited.
 */
#include "zyndtt/zyndttIPC.h"

zyndttIPC::zyndttIPC(int nbuf) : zyndttPUBLISH(nbuf) {
  Type("IPC");
  ClassName("zyndttIPC");
}
