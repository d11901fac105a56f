#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.hpp"

// Signatures in minisign's published format, checked in full: the key id, the signature over
// the file (its BLAKE2b-512 hash for "ED", the bytes themselves for "Ed") and the global
// signature over the signature and the trusted comment, so no field of the comment can be forged.
namespace updates::minisign {

struct PublicKey {
    std::array<std::uint8_t, 8> id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = false;  // "ED"
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // without "trusted comment: "
    std::array<std::uint8_t, 64> global{};
};

// Standard Base64 (RFC 4648 alphabet, fill characters required, nothing else allowed).
util::Result<std::string> decode_base64(std::string_view text);

// A public-key file: a comment line and the key line ("Ed", the key id, the key).
util::Result<PublicKey> parse_public_key(std::string_view file);

// A signature file of four lines: untrusted comment, signature, trusted comment, global signature.
util::Result<Signature> parse_signature(std::string_view file);

// Checks `signature` against `key` over `bytes`, the trusted comment included.
util::Result<void> verify(const PublicKey& key, const Signature& signature, std::string_view bytes);

}  // namespace updates::minisign
