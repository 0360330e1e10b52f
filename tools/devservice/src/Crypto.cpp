/*
 * Hashes and checks passwords, makes random hex strings and computes SHA-256 digests, all through
 * OpenSSL. Results leave as lowercase hex, two characters per byte. hashPassword and
 * verifyPassword share derive, and the stored string carries the round count and salt that a later
 * check needs. A failure of the random source or of the key derivation surfaces as
 * std::runtime_error.
 */
#include "Crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>
#include <vector>

namespace vumo::devservice {
namespace {

constexpr int iterations = 100000;
constexpr std::size_t hashBytes = 32;

std::string toHex(const unsigned char* data, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 0xf]);
  }
  return out;
}

std::vector<unsigned char> derive(const std::string& password, const std::string& salt, int rounds) {
  std::vector<unsigned char> out(hashBytes);
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                        rounds, EVP_sha256(), static_cast<int>(out.size()), out.data()) != 1) {
    throw std::runtime_error("PBKDF2 failed");
  }
  return out;
}

}  // namespace

std::string randomHex(std::size_t bytes) {
  std::vector<unsigned char> buffer(bytes);
  if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1) {
    throw std::runtime_error("no randomness from the OS");
  }
  return toHex(buffer.data(), buffer.size());
}

std::string hashPassword(const std::string& password) {
  const std::string salt = randomHex(16);
  // The salt goes in as its 32 hex characters, not as the 16 bytes behind them; verifyPassword
  // passes the same text.
  const auto hash = derive(password, salt, iterations);
  return "pbkdf2-sha256$" + std::to_string(iterations) + "$" + salt + "$" + toHex(hash.data(), hash.size());
}

bool verifyPassword(const std::string& password, const std::string& stored) {
  const auto first = stored.find('$');
  // After a failed find, npos + 1 wraps to 0 and the next search starts over, so the three
  // positions mean something only once all are checked below.
  const auto second = stored.find('$', first + 1);
  const auto third = stored.find('$', second + 1);
  if (first == std::string::npos || second == std::string::npos || third == std::string::npos) return false;
  if (stored.substr(0, first) != "pbkdf2-sha256") return false;
  int rounds = 0;
  try {
    // The round count comes from the stored string, so hashes made under another value of
    // iterations still verify.
    rounds = std::stoi(stored.substr(first + 1, second - first - 1));
  } catch (const std::exception&) {
    return false;
  }
  if (rounds <= 0) return false;
  const std::string salt = stored.substr(second + 1, third - second - 1);
  const std::string expected = stored.substr(third + 1);
  const auto hash = derive(password, salt, rounds);
  const std::string actual = toHex(hash.data(), hash.size());
  // Sizes are compared first because CRYPTO_memcmp reads actual.size() bytes from both sides; its
  // running time does not depend on where they differ.
  return actual.size() == expected.size() &&
         CRYPTO_memcmp(actual.data(), expected.data(), actual.size()) == 0;
}

std::string sha256Hex(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return toHex(digest, sizeof digest);
}

}  // namespace vumo::devservice
