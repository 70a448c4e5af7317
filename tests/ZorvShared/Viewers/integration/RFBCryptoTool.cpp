// Reads one command per line on stdin and prints one hex answer per line, so that an independent
// implementation (tests/support/rfb_crypto_crosscheck.py) can check our arithmetic and ciphers.
//   mul A B | divmod A B | pow B E M | vnc PASSWORD CHALLENGE | ard G KEYLEN PRIME SERVERKEY USER PASS RANDOM
// Every argument is hex; ard's RANDOM is the private key followed by the 128 filler bytes.

#include <iostream>
#include <sstream>
#include <string>

#include "ZorvShared/Viewers/BigUInt.hpp"
#include "ZorvShared/Viewers/RFBCrypto.hpp"

namespace {

std::string unhex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out.empty() ? "00" : out;
}

// Minimal even-length hex, "00" for zero.
std::string numHex(const zorv::BigUInt& n) {
    std::string s = hex(n.serialized(n.limbs().size() * 4));
    std::size_t lead = 0;
    while (lead + 2 < s.size() && s.compare(lead, 2, "00") == 0) lead += 2;
    return s.substr(lead);
}

std::string arg(std::istringstream& in) {
    std::string s;
    in >> s;
    return s == "-" ? std::string{} : s;
}

}  // namespace

int main() {
    using zorv::BigUInt;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string op;
        in >> op;
        if (op == "mul") {
            BigUInt a(unhex(arg(in)));
            BigUInt b(unhex(arg(in)));
            std::cout << numHex(a * b) << '\n';
        } else if (op == "divmod") {
            BigUInt a(unhex(arg(in)));
            BigUInt b(unhex(arg(in)));
            auto qr = a.quotientAndRemainder(b);
            std::cout << numHex(qr.quotient) << ' ' << numHex(qr.remainder) << '\n';
        } else if (op == "pow") {
            BigUInt b(unhex(arg(in)));
            BigUInt e(unhex(arg(in)));
            BigUInt m(unhex(arg(in)));
            std::cout << numHex(b.power(e, m)) << '\n';
        } else if (op == "vnc") {
            std::string pw = unhex(arg(in));
            auto r = zorv::RFBCrypto::vncAuthResponse(pw, unhex(arg(in)));
            std::cout << (r ? hex(*r) : "error") << '\n';
        } else if (op == "ard") {
            int g = std::stoi(arg(in));
            int keyLength = std::stoi(arg(in));
            std::string prime = unhex(arg(in));
            std::string serverKey = unhex(arg(in));
            std::string user = unhex(arg(in));
            std::string pw = unhex(arg(in));
            std::string random = unhex(arg(in));
            std::size_t used = 0;
            auto source = [&](std::size_t n) {
                std::string part = random.substr(used, n);
                used += part.size();
                return part;
            };
            auto r = zorv::RFBCrypto::ardAuthResponse(static_cast<std::uint16_t>(g), keyLength, prime, serverKey,
                                                      user, pw, source);
            std::cout << (r ? hex(r->ciphertext) + " " + hex(r->publicKey) : "error") << '\n';
        } else {
            std::cout << "unknown\n";
        }
    }
    return 0;
}
