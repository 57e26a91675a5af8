// Program listings: instruction words as program text, and the whole
// program with its subroutines.
#include <algorithm>
#include <string>

#include "zyn/core/zyndcsSEQ.h"
#include "zynb/zynbStr.h"

namespace {

// Words read back from the RAM may hold more ENDs than LOOPs or loops
// nested deeper than any program: the indentation stays within these.
constexpr int kIndentStep = 2;
// Past 128 open loops, deeper LOOP lines share one column, while each END still steps back by two.
constexpr int kMaxIndent = 2 * 128;

}  // namespace

// Appends to out without clearing it, so DumpPrg can join several ranges. Indentation starts at
// zero on each call.
void zyndcsSEQ::DumpCode(std::string& out, const zyndcs_seqp_t& prg, int first, int count) const {
  const int from = std::max(first, 0);
  // The end is counted from the unclipped first: first = -3 with count = 10 lists words 0 to 6.
  const int to = std::min(first + std::max(count, 0), kPrgWords);
  int indent = 0;
  int nops = 0;
  auto line = [&](const std::string& text) {
    out.append(static_cast<size_t>(indent), ' ');
    out += text;
  };
  auto flushNops = [&]() {
    if (nops > 0) line(zynbFmt("NOP (x %d)\n", nops));
    nops = 0;
  };

  for (int i = from; i < to; ++i) {
    const uint32_t word = prg.code[static_cast<size_t>(i)];
    const int op = zyndcs_op::Opcode(word);
    if (op == zyndcs_op::kNop) {
      ++nops;
      continue;
    }
    // Pending NOPs must come out before the switch changes the indentation, or those ahead of an
    // END would print one level too shallow.
    flushNops();
    const int address = zyndcs_op::Address(word);
    const int count = zyndcs_op::Count(word);
    switch (op) {
      case zyndcs_op::kLoop:
        line(zynbFmt("LOOP %d\n", count));
        indent = std::min(indent + kIndentStep, kMaxIndent);
        break;
      case zyndcs_op::kLoopInf:
        line("LOOP INFINITE\n");
        indent = std::min(indent + kIndentStep, kMaxIndent);
        break;
      case zyndcs_op::kEnd:
        // Stepping back before printing puts END in the column of its LOOP; a surplus END stays at
        // column 0.
        indent = std::max(indent - kIndentStep, 0);
        line("END\n");
        break;
      case zyndcs_op::kExec: {
        const zyndcs_pat_t* p = PatAtAddress_(address);
        if (p == nullptr || p->nstates < 1 || p->states == nullptr) {
          line(zynbFmt("EXEC 0x%04x %d\n", address, count));
          break;
        }
        std::string attr;
        bool brk = false;
        bool sync = false;
        // Each attribute is listed once, however many states carry it, in the order the states
        // first show it.
        for (int s = 0; s < p->nstates && !(brk && sync); ++s) {
          const uint32_t high = p->states[s].high;
          if (!brk && (high & zyndcs_pat_st_t::kBreak) != 0) {
            attr += " BREAK";
            brk = true;
          }
          if (!sync && (high & zyndcs_pat_st_t::kSync) != 0) {
            attr += " SYNC";
            sync = true;
          }
        }
        if ((word & zyndcs_op::kUntilFlag) != 0) attr += " UNTIL";
        // The subtraction needs p to point into pat_ itself, not at a copy.
        const int index = static_cast<int>(p - pat_.data());
        line(attr.empty() ? zynbFmt("EXEC %d %d\n", index, count)
                          : zynbFmt("EXEC %d %d #%s\n", index, count, attr.c_str()));
        break;
      }
      case zyndcs_op::kJsr: {
        const zyndcs_subrt_t* named = nullptr;
        // There is no early exit, so the last of several entries with the same address gives the
        // name.
        for (int k = 0; k < std::min(prg.nsubrt, zyndcs_seqp_t::kMaxSubrt); ++k) {
          if (prg.subrt[static_cast<size_t>(k)].address == address) named = &prg.subrt[static_cast<size_t>(k)];
        }
        line(named != nullptr ? "JSR " + named->name + "\n" : zynbFmt("JSR 0x%04x\n", address));
        break;
      }
      case zyndcs_op::kReturn:
        line("RETURN\n");
        break;
      // Any opcode without a case above is also listed as EXIT.
      default:
        line("EXIT\n");
        break;
    }
  }
  flushNops();
}

// A negative n lists the main program and all subroutines, 0 the main program alone, and a
// positive n that one subroutine, counted from 1. prg is not const because ResolveSubRt fills its
// table and cuts its length to the first EXIT.
int zyndcsSEQ::DumpPrg(std::string& out, zyndcs_seqp_t& prg, int n) {
  out.clear();
  if (prg.nsubrt == 0 && ResolveSubRt(&prg) != Success()) {
    SetErr("subroutine address mapping failed - " + ErrText());
    return Fail_(__LINE__);
  }
  if (n > prg.nsubrt) {
    ErrMsg("subroutine %d is not defined", n);
    return Fail_(__LINE__);
  }
  if (n <= 0) {
    out += "# Main Program:\n";
    DumpCode(out, prg, 0, prg.length);
    if (n == 0) return Success();
    out += "\n";
  }
  const int firstSub = n < 0 ? 1 : n;
  const int lastSub = n < 0 ? prg.nsubrt : n;
  for (int k = firstSub; k <= lastSub; ++k) {
    const zyndcs_subrt_t& s = prg.subrt[static_cast<size_t>(k - 1)];
    if (k != firstSub) out += "\n";
    out += zynbFmt("%s: # at address 0x%04x (%d)", s.name.c_str(), s.address, s.address);
    out += s.time < 0.0 ? std::string(" - (time = infinite!)\n") : zynbFmt(" - (time = %.6g ms)\n", s.time * 1000.0);
    // DumpCode would silently clip such a range, so it is reported here instead.
    if (s.address < 0 || s.length < 0 || s.address + s.length > kPrgWords) {
      out += "invalid address/size\n";
    } else {
      DumpCode(out, prg, s.address, s.length);
    }
  }
  return Success();
}
