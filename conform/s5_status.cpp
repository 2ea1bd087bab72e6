// 5 Status codes.
#include "case_kit.h"

namespace zv::conform {

using proto::Bytes;
using proto::MsgType;
using proto::Reply;
using proto::Status;

// Collects the cases of section 5; the first three compare statuses against allowed sets and
// read-backs, and R-5-6 is only listed, with the reason it cannot run.
std::vector<Case> StatusCases() {
  const std::string s = "5 Status codes";
  return {
      Must("R-5-1", s, "only the statuses the table allows for each request",
           [](Context& c) {
             OptionGuard guard(c, kKey);  // a terminal at fault may take the write to another machine
             Link link = c.Open();
             struct Allowed {
               proto::Request request;
               std::set<Status> statuses;  // the table of 5
             };
             // Writes and SetEnabled may also answer Refused, ReadOption may also answer
             // UnknownOption, and ReadInfo allows only Ok, WrongMachine and BadRequest.
             const std::set<Status> addressed = {Status::Ok, Status::Refused, Status::WrongMachine,
                                                 Status::BadRequest};
             const std::set<Status> read = {Status::Ok, Status::WrongMachine, Status::UnknownOption,
                                            Status::BadRequest};
             const std::set<Status> info = {Status::Ok, Status::WrongMachine, Status::BadRequest};
             // Rows address the terminal's own number, machine 0 and another machine. The write to
             // the other machine carries the value the guard holds, so a terminal that wrongly
             // takes it leaves WIFI as it was; without WIFI it writes "1".
             const std::vector<Allowed> table = {
                 {InfoOf(c.machine(), 1), info},
                 {InfoOf(0, 4), info},
                 {ReadOf(c.machine(), kKey), read},
                 {ReadOf(c.machine(), kUnknownKey), read},
                 {ReadOf(c.other_machine(), kKey), read},
                 {WriteOf(c.other_machine(), kKey, guard.held() ? guard.value() : "1"), addressed},
                 {EnableOf(c.other_machine(), true), addressed},
             };
             for (const Allowed& row : table) {
               // Each reply's status must be in its row's set; the type name labels the failure.
               ExpectOneOf(c.Call(link, row.request), row.request.type, row.statuses,
                           proto::MsgTypeName(row.request.type));
             }
           })
          .Needs(kExchanges)
          .FailsUnder(Fault("write-other-machine-3")),

      // Read raw: only the first two bytes of each reply are this rule's.
      Must("R-5-2", s, "no status above 6",
           [](Context& c) {
             Link link = c.Open();
             // ExchangeEach reads each reply raw, so a status is taken from the payload's first
             // two bytes, big-endian.
             for (const Received& received : ExchangeEach(c, link, Harmless(c))) {
               const Bytes payload = received.Payload();
               // For example, 00 05 gives 5 and passes, 00 09 gives 9 and fails. A payload shorter
               // than two bytes fails as well, because it holds no status.
               if (payload.size() < 2 || ((payload[0] << 8) | payload[1]) > 6) {
                 throw Failure{"a reply beginning with a status from 0 to 6", Describe(received)};
               }
             }
           })
          .Needs({"R-3-1"})
          .FailsUnder(Fault("status-9-for-other-machine")),

      Must("R-5-5", s, "a refused request changes nothing",
           [](Context& c) {
             OptionGuard guard(c, kKey);
             // Without a WIFI value there is nothing to compare a read-back with.
             if (!guard.held()) throw Skip{"the terminal holds no WIFI option"};
             Link link = c.Open();
             // Both writes may be refused: 21845 bytes of ff grow past the 65532 a
             // terminal that cleans texts can hold, and CR LF in a value is refused by
             // terminals that store lines. Whatever is refused must leave WIFI alone.
             const std::vector<std::string> values = {std::string(21845, '\xff'), "0\r\n1"};
             bool refused = false;
             for (const std::string& value : values) {
               // Marked before each write is sent, since any write, refused or not, may have
               // altered WIFI.
               guard.Changed();
               const Reply write = c.Call(link, WriteOf(c.machine(), kKey, value));
               if (write.status != Status::Refused) {
                 // A write that was taken is undone at once with the guard's value, so the next
                 // value is tried against the same WIFI.
                 c.Call(link, WriteOf(c.machine(), kKey, guard.value()));
                 continue;
               }
               refused = true;
               const Reply back = c.Call(link, ReadOf(c.machine(), kKey));
               // After a refusal, WIFI must read back Ok and equal to the guard's value, byte for
               // byte.
               if (back.status != Status::Ok || back.text != guard.value()) {
                 throw Failure{"WIFI still " + Printable(guard.value()) + " after a refused write",
                               Describe(back, MsgType::ReadOption)};
               }
             }
             // A terminal that takes both values gives this rule nothing to check, so the case is
             // skipped rather than passed.
             if (!refused) throw Skip{"the terminal refused none of the writes this case tries"};
           })
          .Needs(Exchanges({"R-3-7", "R-6.4-1"}))
          .FailsUnder(Fault("refused-write-kept")),

      Hidden("R-5-6", Level::Must, s, "closes, with no reply, a read its storage fails",
             "needs a failure of the terminal's own storage"),
  };
}

}  // namespace zv::conform
