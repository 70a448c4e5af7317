// The system-log half of the engine's diagnostics: the C engine hands each finished line to the
// project's Logger (subsystem "com.zorv.remote", category "rdp"), which writes it to the journal.
// Engine lines never carry secrets, so they are public.
#include "Platform/Logger.hpp"

extern "C" void zorv_rdp_system_log(const char* line) {
    static const zorv::Logger logger("com.zorv.remote", "rdp");
    logger.notice("{}", zorv::pub(line));
}
