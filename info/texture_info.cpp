// SPDX-License-Identifier: MIT
#include "info/texture_info.h"

#include <algorithm>
#include <cstdio>

#include "decode/texture.h"
#include "encode/encoder.h"

namespace dhtex {

// Turns a texture's header and byte counts into words and JSON. CheckTextureBytes comes first,
// since it supplies the width and height DescribeTexture needs; the record that one fills is what
// InfoAsJson prints, while ErrorAsJson takes a reason in place of a record. Both JSON writers name
// the file through FileMembers, so bytes that are not UTF-8 stay out of the output. The functions
// share no state beyond their arguments.
std::string CountOf(int64_t count, const char* singular, const char* plural) {
  return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

bool MayBeTexture(const uint8_t* bytes, size_t size) {
  // Keeps the comparison inside both the input and the signature; with size 0 nothing is compared
  // and the answer is true.
  const size_t compared = std::min(size, size_t{TextureSignatureLength});
  return std::equal(bytes, bytes + compared, reinterpret_cast<const uint8_t*>(TextureSignature));
}

bool CheckTextureBytes(const uint8_t* bytes, int32_t available, int32_t& width, int32_t& height, std::string& error) {
  const TextureCheck check = CheckTexture(bytes, available, &width, &height);
  switch (check) {
    case TextureCheck::Accepted:
      return true;
    // A negative count becomes 0 before the cast: -1 as size_t would be huge, and MayBeTexture
    // would read a whole signature's length.
    case TextureCheck::TooShort:
      // Too few bytes for the signature test, but not too few to see that
      // they are something else.
      if (!MayBeTexture(bytes, static_cast<size_t>(std::max(available, 0)))) {
        error = TextureCheckReason(TextureCheck::NoSignature);
        return false;
      }
      error = "too short: " + CountOf(available, "byte", "bytes") + ", a texture has at least " +
              std::to_string(MinTextureLength);
      return false;
    case TextureCheck::NoSignature:
      error = TextureCheckReason(check);
      return false;
    case TextureCheck::SizeOverLimit:
      error = "picture size " + std::to_string(width) + " x " + std::to_string(height) + " is over the limit of " +
              std::to_string(MaxPictureSide) + " x " + std::to_string(MaxPictureSide);
      return false;
  }
  // Reached only for a value no case names: refused, with `error` left as it was.
  return false;
}

void DescribeTexture(const uint8_t* bytes, int32_t available, int64_t file_size, int32_t width, int32_t height,
                     TextureInfo& info) {
  info.width = width;
  info.height = height;
  info.format_word = FormatWord(bytes);
  const Layout layout = LayoutOf(bytes, width, height);
  switch (layout) {
    case Layout::BlockColourOnly:
      info.kind = "block-colour";
      info.kind_text = "block, colour only";
      break;
    case Layout::BlockExplicitAlpha:
      info.kind = "block-alpha";
      info.kind_text = "block, explicit alpha";
      break;
    case Layout::Raw4:
    case Layout::Raw3:
    case Layout::Raw2:
      // The digit comes from the unit size: 3 gives "raw3" and "raw, 3 bytes a pixel".
      info.kind = "raw" + std::to_string(UnitSize(layout));
      info.kind_text = "raw, " + std::to_string(UnitSize(layout)) + " bytes a pixel";
      break;
  }
  info.keeps_alpha = LayoutHasAlpha(layout);
  info.encode_bytes = static_cast<int64_t>(EncodedTextureLength(bytes, available, width, height));
  // Uses the whole file's size, not `available`, so trailing bytes count and the result can exceed
  // data_needed. A file that ends before the data offset gives 0, not a negative count.
  info.data_present = std::max<int64_t>(0, file_size - DataOffset(layout));
  info.data_needed = CompletePixelDataLength(layout, width, height);
}

namespace {

// The length of the valid UTF-8 sequence at `text[i]` (no overlong forms,
// no surrogates, nothing past U+10FFFF), or 0.
size_t Utf8SequenceAt(const std::string& text, size_t i) {
  // Past the end this gives 0, which is in no range tested below, so a sequence cut short fails
  // without its own bounds check.
  const auto byte = [&](size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
  const unsigned lead = byte(i);
  const auto follows = [&](size_t k, unsigned low, unsigned high) { return byte(k) >= low && byte(k) <= high; };
  if (lead < 0x80) return 1;
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) return follows(i + 1, 0x80, 0xBF) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    // The second byte's range rules out overlong forms after E0 and surrogates after ED: ED A0 80
    // would be U+D800 and gives 0.
    const unsigned low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
    return follows(i + 1, low, high) && follows(i + 2, 0x80, 0xBF) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    // After F0 a second byte below 90 would be overlong; after F4 one above 8F would pass
    // U+10FFFF.
    const unsigned low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
    return follows(i + 1, low, high) && follows(i + 2, 0x80, 0xBF) && follows(i + 3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

bool IsUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const size_t length = Utf8SequenceAt(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// A JSON string of valid UTF-8: each byte that is not part of a UTF-8
// character becomes U+FFFD.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const size_t length = Utf8SequenceAt(text, i);
    const auto c = static_cast<unsigned char>(text[i]);
    // Only one byte is skipped, so a valid character right after a broken sequence survives: E2 82
    // 41 becomes two U+FFFD and "A".
    if (length == 0) {
      out += "\\ufffd";
      i += 1;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out.append(text, i, length);
    }
    i += length;
  }
  return out + "\"";
}

// "file" for any name; a name that is not UTF-8 also gets its exact bytes in
// hex as "file_hex".
std::string FileMembers(const std::string& file) {
  std::string members = "\"file\":" + JsonString(file);
  if (!IsUtf8(file)) {
    members += ",\"file_hex\":\"";
    for (const char c : file) {
      char hex[4];
      // Without the cast a negative char would be sign-extended: E9 would print as ffffffe9, cut
      // to "fff" by the buffer.
      std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(c));
      members += hex;
    }
    members += '"';
  }
  return members;
}

}  // namespace

std::string FormatWordHex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// `kind` goes in unescaped, which holds as long as it is one of DescribeTexture's plain names.
// "complete" stays true when bytes follow the pixel data.
std::string InfoAsJson(const TextureInfo& info) {
  std::string record = "{";
  record += FileMembers(info.file);
  return record + ",\"kind\":\"" + info.kind + "\",\"width\":" + std::to_string(info.width) +
         ",\"height\":" + std::to_string(info.height) + ",\"format_word\":\"" + FormatWordHex(info.format_word) +
         "\",\"data_bytes\":" + std::to_string(info.data_present) +
         ",\"data_needed\":" + std::to_string(info.data_needed) +
         ",\"complete\":" + (info.data_present >= info.data_needed ? "true" : "false") +
         ",\"encode_bytes\":" + std::to_string(info.encode_bytes) +
         ",\"keeps_alpha\":" + (info.keeps_alpha ? "true" : "false") + "}";
}

std::string ErrorAsJson(const std::string& file, const std::string& error) {
  std::string record = "{";
  record += FileMembers(file);
  return record + ",\"error\":" + JsonString(error) + "}";
}

}  // namespace dhtex
