// The ZIP format as far as the payload uses it: record signatures, the fixed
// part of each record, where its fields lie, flags and method numbers. The
// payload's reader (zip_file.cpp) and the tool that writes the payload
// (tools/mkpayload) both take them from here. Every number in the file is
// little-endian. Header-only, so that a tool may use it without linking.
#pragma once

#include <cstdint>

namespace Common::zip_format {

// Record signatures: "PK" and two bytes that tell the record.
inline constexpr uint32_t kLocalSignature = 0x04034B50;
inline constexpr uint32_t kCentralSignature = 0x02014B50;
inline constexpr uint32_t kEndSignature = 0x06054B50;
inline constexpr uint32_t kZip64LocatorSignature = 0x07064B50;

// The fixed part of each record; names, extra fields and comments follow it.
inline constexpr uint32_t kLocalHeaderSize = 30;
inline constexpr uint32_t kCentralHeaderSize = 46;
inline constexpr uint32_t kEndRecordSize = 22;
inline constexpr uint32_t kZip64LocatorSize = 20;

// Field offsets from the start of a local header.
namespace local_header {
inline constexpr uint32_t kSignature = 0;
inline constexpr uint32_t kVersionNeeded = 4;
inline constexpr uint32_t kFlags = 6;
inline constexpr uint32_t kMethod = 8;
inline constexpr uint32_t kModified = 10;  // time, then date (MS-DOS form)
inline constexpr uint32_t kCrc = 14;
inline constexpr uint32_t kCompressedSize = 18;
inline constexpr uint32_t kUncompressedSize = 22;
inline constexpr uint32_t kNameLength = 26;
inline constexpr uint32_t kExtraLength = 28;
}  // namespace local_header

// Field offsets from the start of a central-directory header.
namespace central_header {
inline constexpr uint32_t kSignature = 0;
inline constexpr uint32_t kVersionMadeBy = 4;
inline constexpr uint32_t kVersionNeeded = 6;
inline constexpr uint32_t kFlags = 8;
inline constexpr uint32_t kMethod = 10;
inline constexpr uint32_t kModified = 12;
inline constexpr uint32_t kCrc = 16;
inline constexpr uint32_t kCompressedSize = 20;
inline constexpr uint32_t kUncompressedSize = 24;
inline constexpr uint32_t kNameLength = 28;
inline constexpr uint32_t kExtraLength = 30;
inline constexpr uint32_t kCommentLength = 32;
inline constexpr uint32_t kStartDisk = 34;
inline constexpr uint32_t kInternalAttributes = 36;
inline constexpr uint32_t kExternalAttributes = 38;
inline constexpr uint32_t kLocalHeaderOffset = 42;
}  // namespace central_header

// Field offsets from the start of the end-of-central-directory record.
namespace end_record {
inline constexpr uint32_t kSignature = 0;
inline constexpr uint32_t kThisDisk = 4;
inline constexpr uint32_t kDirectoryDisk = 6;
inline constexpr uint32_t kEntriesOnDisk = 8;
inline constexpr uint32_t kEntries = 10;
inline constexpr uint32_t kDirectorySize = 12;
inline constexpr uint32_t kDirectoryOffset = 16;
inline constexpr uint32_t kCommentLength = 20;
}  // namespace end_record

// General-purpose flag: the CRC and sizes follow the member's data (the
// local header holds zeros there).
inline constexpr uint16_t kFlagSizesFollowData = 0x0008;

// Compression methods.
inline constexpr uint16_t kStored = 0;
inline constexpr uint16_t kDeflated = 8;

// Version needed to extract a deflated member (2.0), and the high byte of
// "version made by" that says the external attributes hold a Unix mode.
inline constexpr uint16_t kVersionDeflate = 20;
inline constexpr uint16_t kMadeByUnix = 3;

// ZIP64: a 32-bit size or offset of this value says the real one is in the
// ZIP64 extended-information extra field, whose id is kZip64ExtraId.
inline constexpr uint32_t kZip64Marker = 0xFFFFFFFF;
inline constexpr uint16_t kZip64ExtraId = 0x0001;

}  // namespace Common::zip_format
