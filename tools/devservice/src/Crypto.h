#pragma once

#include <string>

namespace vumo::devservice {

// Hex of `bytes` bytes from the OS's random source (via OpenSSL's DRBG).
std::string randomHex(std::size_t bytes);

// Salted PBKDF2-HMAC-SHA256, written as "pbkdf2-sha256$iterations$salt$hash".
std::string hashPassword(const std::string& password);
bool verifyPassword(const std::string& password, const std::string& stored);

// Tokens are kept only as their digest, so the database never holds a usable one.
std::string sha256Hex(const std::string& text);

}  // namespace vumo::devservice
