// The certificate question: fingerprints as FreeRDP hands them over, the answer hand-shake, and that
// an accepted certificate is trusted for this connection only.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fstream>
#include <sstream>

#include "EngineTestSupport.hpp"

namespace zorv::rdptest {
namespace {

std::string normalized(const std::string& fp, DWORD flags = 0) {
    char* out = zorv_normalize_fingerprint(fp.data(), fp.size(), flags);
    std::string s = out ? out : "(null)";
    free(out);
    return s;
}

TEST(RdpEngineCertificate, FingerprintsAreUpperCasePairs) {
    EXPECT_EQ(normalized("0a:1b:fc"), "0A:1B:FC");
    EXPECT_EQ(normalized("0a1bfc"), "0A:1B:FC");
    EXPECT_EQ(normalized(" 0A-1b "), "0A:1B");
    EXPECT_EQ(normalized("0a1"), "(null)");
    EXPECT_EQ(normalized("zz::"), "(null)");
    // Read within the given length: the digits after it do not count.
    EXPECT_EQ(normalized(std::string("0a1bff", 4)), "0A:1B");
}

TEST(RdpEngineCertificate, PemFingerprintIsTheSha256OfTheDer) {
    std::ifstream in(std::string(ZORV_TEST_SUPPORT_DIR) + "/tls/ca.pem");
    ASSERT_TRUE(in) << "test CA missing";
    std::stringstream ss;
    ss << in.rdbuf();
    std::string pem = ss.str();

    BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(cert, nullptr);
    unsigned char md[32];
    unsigned int mdLen = 0;
    X509_digest(cert, EVP_sha256(), md, &mdLen);
    X509_free(cert);
    std::string expected;
    char hex[4];
    for (unsigned i = 0; i < mdLen; i++) {
        snprintf(hex, sizeof hex, i ? ":%02X" : "%02X", md[i]);
        expected += hex;
    }
    ASSERT_EQ(expected.size(), 95u);

    std::string crlf;
    for (char c : pem) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    EXPECT_EQ(normalized(pem, VERIFY_CERT_FLAG_FP_IS_PEM), expected);
    EXPECT_EQ(normalized(crlf, VERIFY_CERT_FLAG_FP_IS_PEM), expected);
}

// A session and an attempt context that is not connected anywhere: the question is asked directly.
struct Question {
    zorv_rdp_session* s = zorv_rdp_session_new();
    Recorder rec;
    zorv_context ctx{};
    freerdp instance{};
    Question() {
        rec.install(s);
        ctx.session = s;
        instance.context = &ctx.common.context;
    }
    ~Question() { zorv_rdp_session_free(s); }
    DWORD ask(DWORD flags = 0, const char* fp = "ab:cd") {
        return zorv_verify_certificate_ex(&instance, "host.example", 3390, nullptr, "subj", "iss", fp, flags);
    }
};

TEST(RdpEngineCertificate, QuestionCarriesTheServerAndAcceptsForThisConnectionOnly) {
    ShortDurations d({{ZORV_DUR_CERT_WAIT, 100}});
    Question q;
    q.rec.certAnswer = 1;
    EXPECT_EQ(q.ask(), 2u);  // accepted at once, but never "remember" (1)
    ASSERT_EQ(q.rec.questions.size(), 1u);
    const CertQuestion& c = q.rec.questions[0];
    EXPECT_EQ(c.host, "host.example");
    EXPECT_EQ(c.port, 3390u);
    EXPECT_EQ(c.commonName, "");
    EXPECT_EQ(c.fingerprint, "AB:CD");
    EXPECT_EQ(c.mismatch, 0u);

    q.ask(VERIFY_CERT_FLAG_MISMATCH);
    EXPECT_EQ(q.rec.questions.back().mismatch, 1u);
    q.ask(VERIFY_CERT_FLAG_CHANGED);
    EXPECT_EQ(q.rec.questions.back().mismatch, 1u);
    // A changed certificate is a mismatch whatever its flags say, and shows the new fingerprint.
    EXPECT_EQ(zorv_verify_changed_certificate_ex(&q.instance, "h", 1, "cn", "s", "i", "aa", "os", "oi", "bb", 0), 2u);
    EXPECT_EQ(q.rec.questions.back().mismatch, 1u);
    EXPECT_EQ(q.rec.questions.back().fingerprint, "AA");
    EXPECT_EQ(zorv_verify_certificate_ex(nullptr, "h", 1, "cn", "s", "i", "aa", 0), 0u);

    // Rejected without asking: no fingerprint, unreadable fingerprint, no callback.
    size_t asked = q.rec.questions.size();
    EXPECT_EQ(q.ask(0, nullptr), 0u);
    EXPECT_EQ(q.ask(0, "abc"), 0u);
    zorv_rdp_session_set_cert_verify_cb(q.s, nullptr);
    EXPECT_EQ(q.ask(), 0u);
    EXPECT_EQ(q.rec.questions.size(), asked);

    // Ignoring certificates accepts for this connection without asking.
    q.s->config.ignore_certificate = 1;
    zorv_rdp_session_set_cert_verify_cb(q.s, Recorder::onCert);
    EXPECT_EQ(q.ask(), 2u);
    EXPECT_EQ(q.rec.questions.size(), asked);
}

TEST(RdpEngineCertificate, WaitsForTheAnswerOfTheOpenQuestion) {
    ShortDurations d({{ZORV_DUR_CERT_WAIT, 20000}});
    Question q;
    struct Row {
        int answer;
        DWORD expected;
    } rows[] = {{1, 2}, {0, 0}, {0x101, 2}, {0x100, 0}};  // the low byte counts
    for (const Row& r : rows) {
        SCOPED_TRACE(r.answer);
        std::thread answerer([&] {
            q.rec.waitFor([&] { return q.rec.questions.size() > 0; });
            zorv_rdp_session_resolve_cert_challenge(q.s, r.answer);
        });
        EXPECT_EQ(q.ask(), r.expected);
        answerer.join();
        q.rec.questions.clear();
    }
    // An answer given from inside the callback counts too.
    q.rec.onQuestion = [&] { zorv_rdp_session_resolve_cert_challenge(q.s, 1); };
    EXPECT_EQ(q.ask(), 2u);
}

TEST(RdpEngineCertificate, LateAnswerNeverAcceptsTheNextQuestion) {
    ShortDurations d({{ZORV_DUR_CERT_WAIT, 50}});
    Question q;
    EXPECT_EQ(q.ask(), 0u);                         // nobody answers: rejected at the deadline
    zorv_rdp_session_resolve_cert_challenge(q.s, 1);  // the user clicks "accept" too late
    zorv_rdp_session_resolve_cert_challenge(nullptr, 1);
    EXPECT_EQ(q.ask(), 0u);                         // the next question is not pre-answered
}

TEST(RdpEngineCertificate, CancelAndAbandonedAttemptRejectAtOnce) {
    ShortDurations d({{ZORV_DUR_CERT_WAIT, 60000}});
    {
        Question q;
        std::thread canceller([&] {
            q.rec.waitFor([&] { return q.rec.questions.size() > 0; });
            zorv_rdp_session_cancel(q.s);
        });
        EXPECT_EQ(q.ask(), 0u);
        canceller.join();
    }
    {
        Question q;
        std::thread giveUp([&] {
            q.rec.waitFor([&] { return q.rec.questions.size() > 0; });
            q.ctx.abandoned = true;
            zorv_cert_wake(q.s);
        });
        EXPECT_EQ(q.ask(), 0u);
        giveUp.join();
        EXPECT_EQ(q.ask(), 0u);  // an abandoned attempt asks nobody
        EXPECT_EQ(q.rec.questions.size(), 1u);
    }
}

}  // namespace
}  // namespace zorv::rdptest
