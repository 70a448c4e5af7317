/* Diagnostics of the engine and its one-time process set-up.
 *
 * Every line goes to standard error and to the system log (through the project's Logger). The
 * diagnostics file is written only when ZORV_RDP_LOG is set, in $XDG_RUNTIME_DIR (private to the
 * user), created 0600 and never through a symbolic link. No line ever carries a password. */
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/provider.h>
#include <winpr/wlog.h>

#include "zorv_rdp_internal.h"

static pthread_once_t zorv_diag_once = PTHREAD_ONCE_INIT;
static FILE* zorv_diag_fp;
static char zorv_diag_file_path[512];
static pthread_mutex_t zorv_diag_lock = PTHREAD_MUTEX_INITIALIZER;

static pthread_once_t g_init_once = PTHREAD_ONCE_INIT;
static OSSL_PROVIDER* g_legacy_provider;
static OSSL_PROVIDER* g_default_provider;

static void zorv_open_diag_file(void) {
    const char* wanted = getenv("ZORV_RDP_LOG");
    const char* dir = getenv("XDG_RUNTIME_DIR");
    if (!wanted || !dir || !*dir) return;
    int n = snprintf(zorv_diag_file_path, sizeof zorv_diag_file_path, "%s/zorv_rdp_ios.log", dir);
    if (n < 0 || (size_t)n >= sizeof zorv_diag_file_path) {
        zorv_diag_file_path[0] = 0;
        return;
    }
    int fd = open(zorv_diag_file_path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        if (fd >= 0) close(fd);
        zorv_diag_file_path[0] = 0;
        return;
    }
    /* An older file may have been made with wider rights. */
    if ((st.st_mode & 0077) != 0) (void)fchmod(fd, 0600);
    zorv_diag_fp = fdopen(fd, "a");
    if (!zorv_diag_fp) {
        close(fd);
        zorv_diag_file_path[0] = 0;
        return;
    }
    struct timeval tv;
    gettimeofday(&tv, NULL);
    struct tm tm;
    localtime_r(&tv.tv_sec, &tm);
    fprintf(zorv_diag_fp, "\n=== zorv_rdp session started at %04d-%02d-%02d %02d:%02d:%02d.%03d ===\n",
            tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
            (int)(tv.tv_usec / 1000));
    fflush(zorv_diag_fp);
}

const char* zorv_diag_path(void) {
    pthread_once(&zorv_diag_once, zorv_open_diag_file);
    return zorv_diag_fp ? zorv_diag_file_path : NULL;
}

void zorv_log(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);

    pthread_once(&zorv_diag_once, zorv_open_diag_file);
    if (zorv_diag_fp) {
        pthread_mutex_lock(&zorv_diag_lock);
        va_start(ap, fmt);
        vfprintf(zorv_diag_fp, fmt, ap);
        va_end(ap);
        fflush(zorv_diag_fp);
        pthread_mutex_unlock(&zorv_diag_lock);
    }

    char line[512];
    va_start(ap, fmt);
    int n = vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    size_t len = strlen(line);
    if (len > 0 && line[len - 1] == '\n') line[--len] = 0;
    if (len > 0) zorv_rdp_system_log(line);
}

static DWORD wlog_level_from_env(void) {
    static const struct {
        const char* name;
        DWORD level;
    } levels[] = {{"trace", WLOG_TRACE}, {"debug", WLOG_DEBUG}, {"info", WLOG_INFO},
                  {"warn", WLOG_WARN},   {"error", WLOG_ERROR}, {"fatal", WLOG_FATAL},
                  {"off", WLOG_OFF}};
    const char* v = getenv("ZORV_RDP_LOG");
    if (v && *v)
        for (size_t i = 0; i < sizeof levels / sizeof levels[0]; i++)
            if (strcasecmp(v, levels[i].name) == 0) return levels[i].level;
    return WLOG_INFO;
}

static void zorv_init_once_body(void) {
    wLog* root = WLog_GetRoot();
    if (root) {
        WLog_SetLogLevel(root, wlog_level_from_env());
        WLog_SetLogAppenderType(root, WLOG_APPENDER_CONSOLE);
    }
    /* NTLM inside CredSSP needs MD4 and RC4, which OpenSSL 3 has only in its legacy provider. Debian
     * ships that provider as a module rather than built in, so it is loaded by name. Loading any
     * provider explicitly stops the default one loading by itself, hence the second load. */
    g_legacy_provider = OSSL_PROVIDER_load(NULL, "legacy");
    if (!g_legacy_provider)
        zorv_log("[zorv] OSSL_PROVIDER_load(legacy) failed — NTLM / NLA auth will not work (MD4 unavailable)\n");
    g_default_provider = OSSL_PROVIDER_load(NULL, "default");
    if (!g_default_provider) zorv_log("[zorv] OSSL_PROVIDER_load(default) failed\n");
    EVP_MD* md4 = EVP_MD_fetch(NULL, "MD4", NULL);
    EVP_CIPHER* rc4 = EVP_CIPHER_fetch(NULL, "RC4", NULL);
    zorv_log("[zorv] EVP_md4() = %p, EVP_rc4() = %p\n", (void*)md4, (void*)rc4);
    if (!md4) zorv_log("[zorv] CRITICAL: MD4 not available — NLA/NTLM will fail\n");
    if (!rc4) zorv_log("[zorv] CRITICAL: RC4 not available — NLA/NTLM may fail\n");
    EVP_MD_free(md4);
    EVP_CIPHER_free(rc4);
}

void zorv_init_once(void) { pthread_once(&g_init_once, zorv_init_once_body); }
