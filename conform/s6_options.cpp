// 6.3 SetEnabled, 6.4 WriteOption, 6.5 ReadOption.
#include "case_kit.h"

namespace zv::conform {

using proto::MsgType;
using proto::Reply;
using proto::Status;

namespace {
// The reason shown for the two SetEnabled cases that cannot run.
const char kNoState[] = "the enabled state is not on the wire: no request reads it (protocol.md's index)";
}

// Collects the cases of 6.3 to 6.5; three are only listed, with the reason each cannot run.
std::vector<Case> OptionCases() {
  const std::string s63 = "6.3 SetEnabled", s64 = "6.4 WriteOption", s65 = "6.5 ReadOption";
  return {
      Must("R-6.3-1", s63, "SetEnabled answered 0 or 1",
           [](Context& c) {
             Link link = c.Open();
             // A disable then an enable, each answered either Ok or Refused.
             for (const bool enabled : {false, true}) {
               ExpectOneOf(c.Call(link, EnableOf(c.machine(), enabled)), MsgType::SetEnabled,
                           {Status::Ok, Status::Refused}, std::string("SetEnabled ") + (enabled ? "01" : "00"));
             }
           })
          .Needs(kExchanges)
          .FailsUnder(Fault("enable-unsupported")),

      Must("R-6.3-2", s63, "out of operation, keeps serving every link",
           [](Context& c) {
             Link link = c.Open();
             // The disable must be done before serving is checked; without it there is nothing out
             // of operation to test.
             NeedDone(c.Call(link, EnableOf(c.machine(), false)), "a disable");
             c.ExpectServed(link, "a disable");
             // While disabled, a read may still answer Ok or UnknownOption.
             ExpectOneOf(c.Call(link, ReadOf(c.machine(), kKey)), MsgType::ReadOption,
                         {Status::Ok, Status::UnknownOption}, "ReadOption of WIFI, out of operation,");
             // A link opened after the disable must be served as well.
             Link other = c.Open();
             c.ExpectServed(other, "a disable on another link");
             // Enables again at the end so later cases find the terminal in operation; the status
             // is not checked.
             c.Call(link, EnableOf(c.machine(), true));
           })
          .Needs(Exchanges({"R-6.3-1"}))
          .FailsUnder(Fault("disabled-refuses-reads")),

      Hidden("R-6.3-3", Level::Must, s63, "a disable lasts as long as its link", kNoState),
      Hidden("R-6.3-4", Level::Must, s63, "an enable ends every disable", kNoState),

      Must("R-6.4-1", s64, "a write answered 0 is read back",
           [](Context& c) {
             OptionGuard guard(c, kKey);
             if (!guard.held()) throw Skip{"the terminal holds no WIFI option"};
             Link link = c.Open();
             // Marked before the write so WIFI counts as changed even if the case throws
             // afterwards.
             guard.Changed();
             // A value different from the one held, so the read-back proves the write was stored.
             const std::string value = guard.Other();
             NeedDone(c.Call(link, WriteOf(c.machine(), kKey, value)), "a write of WIFI = " + value);
             const Reply back = c.Call(link, ReadOf(c.machine(), kKey));
             if (back.status != Status::Ok || back.text != value) {
               throw Failure{"WIFI read back as " + Printable(value) + " after the write was answered 0",
                             Describe(back, MsgType::ReadOption)};
             }
           })
          .Needs(kExchanges)
          .FailsUnder(Fault("forget-writes")),

      // 21845 invalid bytes become 65535 once each is replaced by U+FFFD:
      // refused by a terminal that cleans texts, held as received by one
      // that does not.
      Must("R-6.4-2", s64, "refuses a value over 65532 bytes as it would hold it",
           [](Context& c) {
             OptionGuard guard(c, kKey);
             Link link = c.Open();
             guard.Changed();
             const std::string value(21845, '\xff');
             const Reply write = c.Call(link, WriteOf(c.machine(), kKey, value));
             // A refusal passes the case outright.
             if (write.status == Status::Refused) return;
             // Any status other than Ok or Refused fails.
             if (write.status != Status::Ok) {
               throw Failure{"a write of 21845 bytes of ff answered 1 refused (or 0, stored as received)",
                             Describe(write, MsgType::WriteOption)};
             }
             // When answered Ok, WIFI must read back exactly the 21845 bytes received, uncleaned.
             const Reply back = c.Call(link, ReadOf(c.machine(), kKey));
             if (back.status != Status::Ok || back.text != value) {
               throw Failure{"WIFI, answered 0, read back as the 21845 bytes received (or the write refused)",
                             Describe(back, MsgType::ReadOption)};
             }
           })
          .Needs(Exchanges({"R-3-7", "R-6.4-1"}))
          .FailsUnder(Fault("long-write-answered-0")),

      Hidden("R-6.4-3", Level::Should, s64, "the value in lasting storage before the ok", "needs a loss of power"),

      Must("R-6.4-4", s64, "values answered 0 held after a Restart",
           [](Context& c) {
             OptionGuard guard(c, kKey);
             if (!guard.held()) throw Skip{"the terminal holds no WIFI option"};
             {
               Link link = c.Open();
               guard.Changed();
               NeedDone(c.Call(link, WriteOf(c.machine(), kKey, guard.Other())), "a write of WIFI");
             }
             // RestartTerminal opens its own links and sends the Restart; AwaitRestarted waits
             // until a link is accepted again.
             RestartTerminal(c);
             Link back = AwaitRestarted(c);
             const Reply read = c.Call(back, ReadOf(c.machine(), kKey));
             // The read is compared with guard.Other() once more, the value that was written.
             if (read.status != Status::Ok || read.text != guard.Other()) {
               throw Failure{"WIFI still " + Printable(guard.Other()) + " after the restart",
                             Describe(read, MsgType::ReadOption)};
             }
           })
          .Restarts()
          .Needs(Exchanges({"R-6.4-1", "R-7.4-3", "R-6.6-3"}))
          .FailsUnder(Fault("restart-forgets")),

      Must("R-6.5-1", s65, "ReadOption: 0 with the value, or 3 with no text",
           [](Context& c) {
             Link link = c.Open();
             // A key the terminal does not hold must be answered 3; kKey and kOtherKey may be
             // either held or not.
             ExpectStatus(c.Call(link, ReadOf(c.machine(), kUnknownKey)), MsgType::ReadOption, Status::UnknownOption,
                          "ReadOption of a key the terminal does not hold");
             for (const char* key : {kKey, kOtherKey}) {
               ExpectOneOf(c.Call(link, ReadOf(c.machine(), key)), MsgType::ReadOption,
                           {Status::Ok, Status::UnknownOption}, std::string("ReadOption ") + key);
             }
           })
          .Needs(Exchanges({"R-5-1"}))
          .FailsUnder(Fault("unknown-keys-empty")),
  };
}

}  // namespace zv::conform
