// The window's pass as SDK operations (pass.h): the identity reads come from
// the same table the window shows them from.
#include "pass.h"

namespace zv::pass {
namespace {

// Any value other than kFalse counts as success.
bool Succeeded(WordBool result) { return result != kFalse; }

// Gives the operation's row in kIdentity as its offset from ReadFirmwareVersion, so
// ReadFirmwareVersion is 0. Meaningful only when IsIdentityRead holds.
constexpr std::size_t IdentityIndex(Operation operation) {
  return static_cast<std::size_t>(operation) - static_cast<std::size_t>(Operation::ReadFirmwareVersion);
}

bool IsIdentityRead(Operation operation) {
  return operation >= Operation::ReadFirmwareVersion && operation <= Operation::ReadLibraryVersion;
}

// Ties the enum's identity range to the table's size. If an identity operation or table row is
// added without the other, the build fails.
static_assert(IdentityIndex(Operation::ReadLibraryVersion) + 1 == kIdentityCount,
              "one operation for each identity query, in the table's order");

}  // namespace

const char* OperationName(Operation operation) {
  // Identity reads take their names from the table, so the names and the reads cannot drift apart.
  if (IsIdentityRead(operation)) return kIdentity[IdentityIndex(operation)].operation;
  switch (operation) {
    case Operation::OpenLink: return "OpenLink";
    case Operation::Disable: return "SetTerminalEnabled(0)";
    case Operation::WriteWifi: return "WriteOption WIFI";
    case Operation::WriteZvWifi: return "WriteOption ZVWIFI";
    case Operation::ReadBack: return "ReadOption WIFI";
    case Operation::Enable: return "SetTerminalEnabled(-1)";
    case Operation::Restart: return "RestartTerminal";
    case Operation::CloseLink: return "CloseLink";
    default: return "?";
  }
}

std::vector<Operation> WindowPass(PassEnd end) {
  std::vector<Operation> operations;
  // Takes the enum's values in declared order and leaves out its last two. The pass's order is
  // therefore the enum's order, and exactly one end operation is added after it.
  for (std::size_t i = 0; i < kOperationCount - 2; ++i) operations.push_back(static_cast<Operation>(i));
  operations.push_back(end == PassEnd::Restart ? Operation::Restart : Operation::CloseLink);
  return operations;
}

bool RunOperation(IZvTerm& term, Operation operation, const Target& target) {
  WideString text;
  // The text read is discarded; only whether the read answered counts.
  if (IsIdentityRead(operation)) return Succeeded(kIdentity[IdentityIndex(operation)].read(term, text));
  switch (operation) {
    case Operation::OpenLink: return Succeeded(term.OpenLink(target.address, target.port));
    case Operation::Disable: return Succeeded(term.SetTerminalEnabled(kMachine, 0));
    case Operation::WriteWifi: return Succeeded(term.WriteOption(kMachine, u"WIFI", u"1"));
    case Operation::WriteZvWifi: return Succeeded(term.WriteOption(kMachine, u"ZVWIFI", u"1"));
    // Fails both when the read is refused and when it answers anything other than "1".
    case Operation::ReadBack: return Succeeded(term.ReadOption(kMachine, u"WIFI", text)) && text == u"1";
    case Operation::Enable: return Succeeded(term.SetTerminalEnabled(kMachine, -1));
    case Operation::Restart: return Succeeded(term.RestartTerminal(kMachine));
    // Closing the link cannot fail here.
    case Operation::CloseLink: term.CloseLink(); return true;
    default: return false;
  }
}

bool RunWindowPass(IZvTerm& term, PassEnd end, const Target& target) {
  for (Operation operation : WindowPass(end)) {
    // The first failing operation ends the pass, an identity read included, so a refused Disable
    // means no option is ever written. The link is closed on every such failure.
    if (!RunOperation(term, operation, target)) {
      term.CloseLink();
      return false;
    }
  }
  return true;
}

}  // namespace zv::pass
