// Defaults of the sanitized build's runtime, under whatever ASAN_OPTIONS the environment adds.
//
// intercept_tls_get_addr=0: GCC 12's runtime takes a thread-local block that a shared library's
// thread allocates later for an old glibc's block with a header whenever it starts 16 bytes past a
// page boundary, and reads the two words before it as the block's start and size. Since glibc 2.25
// no such header exists: a block that malloc happens to place there makes the leak check at exit
// read whatever those words point to, and the check dies ("Tracer caught signal 11") though nothing
// leaked, rarely and at random. Without the interception the leak check does not scan those blocks:
// a pointer held only there would be reported as a leak, and none of ours is.

const char* __asan_default_options(void);
const char* __asan_default_options(void) { return "intercept_tls_get_addr=0"; }
