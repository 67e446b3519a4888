// SPDX-License-Identifier: MIT
// The identities the shell extension registers under: plain constants, so
// that tests and the installer can name the same ones. Text forms first, for
// the registry; GUID values below.
#pragma once

#define DHTEX_WIC_DECODER_CLSID_TEXT L"{71B97952-E979-4DCD-A171-3C13F3355DA3}"
#define DHTEX_THUMBNAIL_CLSID_TEXT   L"{81C1466A-45F2-4C0F-B5D7-A686EFF85A77}"
#define DHTEX_CONTAINER_FORMAT_TEXT  L"{49713EFC-FA6D-4B5A-8E56-127B64F78F59}"
#define DHTEX_VENDOR_TEXT            L"{17B4352F-A753-4A17-A106-1FE6C6ED15EB}"

#ifdef _WIN32
#include <guiddef.h>

namespace dhtex::shell {

inline constexpr GUID WicDecoderClsid = {0x71b97952, 0xe979, 0x4dcd, {0xa1, 0x71, 0x3c, 0x13, 0xf3, 0x35, 0x5d, 0xa3}};
inline constexpr GUID ThumbnailProviderClsid = {
    0x81c1466a, 0x45f2, 0x4c0f, {0xb5, 0xd7, 0xa6, 0x86, 0xef, 0xf8, 0x5a, 0x77}};
inline constexpr GUID ContainerFormat = {0x49713efc, 0xfa6d, 0x4b5a, {0x8e, 0x56, 0x12, 0x7b, 0x64, 0xf7, 0x8f, 0x59}};
inline constexpr GUID Vendor = {0x17b4352f, 0xa753, 0x4a17, {0xa1, 0x06, 0x1f, 0xe6, 0xc6, 0xed, 0x15, 0xeb}};

}  // namespace dhtex::shell
#endif
