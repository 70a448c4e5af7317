#pragma once
// Whether logind, on the system bus, knows a login session of this process: the session that
// `loginctl lock-session` locks for it. False without a system bus, without logind, or for a process
// outside every session (a service, a container). Blocks for at most one bus round trip; any thread.

namespace zorv {

bool logindKnowsSessionOfThisProcess();

}  // namespace zorv
