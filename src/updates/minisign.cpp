/*
 * Reads and checks minisign public keys and signatures with libsodium. lines splits a file,
 * decode_base64 turns each Base64 line into bytes, and fixed offsets copy the algorithm tag, key
 * id and key or signature into arrays. verify needs both parsed values and checks the key id, then
 * the Ed25519 signature over the bytes or their BLAKE2b hash, then the global signature. Every
 * libsodium call first asks ready, which starts the library once.
 */
#include "updates/minisign.hpp"

#include <algorithm>
#include <vector>

#include <sodium.h>

namespace updates::minisign {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment:";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// The lines of a file that ends with at most one line break.
std::vector<std::string_view> lines(std::string_view file) {
    // Only one trailing break is dropped, so "a\nb\n" gives two lines, "a\nb\n\n" gives three with
    // an empty last one, and an empty file gives one empty line.
    if (file.ends_with('\n')) file.remove_suffix(1);
    std::vector<std::string_view> out;
    for (;;) {
        const auto end = file.find('\n');
        out.push_back(file.substr(0, end));
        if (end == std::string_view::npos) return out;
        file.remove_prefix(end + 1);
    }
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& to, std::string_view from) {
    // Reads exactly N bytes without a bounds check; each caller passes a slice whose size was
    // checked to be at least N.
    std::copy_n(reinterpret_cast<const std::uint8_t*>(from.data()), N, to.begin());
}

bool ready() {
    // A function-local static, so sodium_init runs once on the first call; it answers 1 when
    // already started, so any non-negative result counts.
    static const bool initialised = sodium_init() >= 0;
    return initialised;
}

}  // namespace

util::Result<std::string> decode_base64(std::string_view text) {
    if (!ready()) return util::Error{"the signature library couldn't start"};
    // Upper bound on the decoded size, since 4 characters make at most 3 bytes: a 56-character key
    // line reserves 45 bytes and decodes to 42.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t size = 0;
    const char* end = nullptr;
    // With no ignore set, decoding stops at the first character outside the alphabet; comparing
    // end with the text's end rejects anything left over.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &size, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return util::Error{"it isn't Base64"};
    out.resize(size);
    return out;
}

util::Result<PublicKey> parse_public_key(std::string_view file) {
    const auto parts = lines(file);
    if (parts.size() != 2 || !parts[0].starts_with(untrusted_prefix)) return util::Error{"it isn't a public key"};
    auto raw = decode_base64(parts[1]);
    // 42 bytes: the 2-byte "Ed" tag, an 8-byte key id at offset 2 and the 32-byte Ed25519 key at
    // offset 10.
    if (!raw || raw->size() != 42 || !raw->starts_with("Ed")) return util::Error{"it isn't a public key"};
    PublicKey key;
    copy_into(key.id, std::string_view(*raw).substr(2, 8));
    copy_into(key.key, std::string_view(*raw).substr(10, 32));
    return key;
}

util::Result<Signature> parse_signature(std::string_view file) {
    const util::Error unreadable{"it isn't a minisign signature"};
    const auto parts = lines(file);
    if (parts.size() != 4 || !parts[0].starts_with(untrusted_prefix) || !parts[2].starts_with(trusted_prefix))
        return unreadable;
    auto raw = decode_base64(parts[1]);
    auto global = decode_base64(parts[3]);
    // The signature line holds a 2-byte tag, an 8-byte key id and a 64-byte signature, 74 in all;
    // the global signature is 64 bytes alone.
    if (!raw || !global || raw->size() != 74 || global->size() != 64) return unreadable;
    Signature signature;
    if (raw->starts_with("ED"))
        signature.prehashed = true;
    else if (!raw->starts_with("Ed"))
        return util::Error{"the signature's algorithm is unknown"};
    copy_into(signature.key_id, std::string_view(*raw).substr(2, 8));
    copy_into(signature.signature, std::string_view(*raw).substr(10, 64));
    signature.trusted_comment = std::string(parts[2].substr(trusted_prefix.size()));
    copy_into(signature.global, *global);
    return signature;
}

util::Result<void> verify(const PublicKey& key, const Signature& signature, std::string_view bytes) {
    if (!ready()) return util::Error{"the signature library couldn't start"};
    if (signature.key_id != key.id) return util::Error{"the signature was made with another key"};
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t size = bytes.size();
    if (signature.prehashed) {
        // "ED" signatures sign the 64-byte unkeyed BLAKE2b hash of the file, so the hash replaces
        // the bytes as the message.
        crypto_generichash(hash.data(), hash.size(), data, size, nullptr, 0);
        data = hash.data();
        size = hash.size();
    }
    if (crypto_sign_verify_detached(signature.signature.data(), data, size, key.key.data()) != 0)
        return util::Error{"the package doesn't match its signature"};
    // The global message is the 64 signature bytes followed by the trusted comment's text, so
    // neither can be swapped without failing this check.
    std::vector<unsigned char> global_message(signature.signature.begin(), signature.signature.end());
    global_message.insert(global_message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global.data(), global_message.data(), global_message.size(),
                                    key.key.data()) != 0)
        return util::Error{"the signature's trusted comment doesn't match its signature"};
    return {};
}

}  // namespace updates::minisign
