// The GIF file format as Veldrin writes and reads it: every byte that introduces or labels a
// block, every bit of the packed fields it uses, and the looping extension. Section numbers are
// those of the GIF89a document (CompuServe, 1990). All numbers in a file are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace veldrin::gif_format {

// Header (section 17): the signature "GIF" and the version, 6 bytes.
inline constexpr std::string_view kSignature87a = "GIF87a";
inline constexpr std::string_view kSignature89a = "GIF89a";
inline constexpr std::size_t kSignatureSize = 6;

// Logical screen descriptor (section 18), right after the header; offsets from the file's start.
inline constexpr std::size_t kScreenWidth = 6;        // u16
inline constexpr std::size_t kScreenHeight = 8;       // u16
inline constexpr std::size_t kScreenFlags = 10;       // packed, below
inline constexpr std::size_t kScreenBackground = 11;  // u8, the background colour's index
inline constexpr std::size_t kScreenPixelRatio = 12;  // u8, 0: square pixels, no ratio given
inline constexpr std::size_t kScreenEnd = 13;         // the global colour table follows
// Its packed field.
inline constexpr std::uint8_t kGlobalTableFlag = 0x80;     // a global colour table follows
inline constexpr int kColourResolutionShift = 4;           // bits 4-6: bits per primary - 1
inline constexpr std::uint8_t kColourResolutionMask = 0x70;
inline constexpr std::uint8_t kTableSizeMask = 0x07;       // the table has 2^(n + 1) entries

// What a block starts with, after the screen descriptor and its colour table.
inline constexpr std::uint8_t kExtensionIntroducer = 0x21;  // '!' (section 23 to 26)
inline constexpr std::uint8_t kImageSeparator = 0x2C;       // ',' (section 20)
inline constexpr std::uint8_t kTrailer = 0x3B;              // ';' the end of the file (section 27)
// An extension's label, the byte after the introducer.
inline constexpr std::uint8_t kPlainTextLabel = 0x01;       // section 25
inline constexpr std::uint8_t kGraphicControlLabel = 0xF9;  // section 23
inline constexpr std::uint8_t kCommentLabel = 0xFE;         // section 24
inline constexpr std::uint8_t kApplicationLabel = 0xFF;     // section 26
// Data sub-blocks (section 15): a length byte and that many bytes, ended by a zero length.
inline constexpr std::uint8_t kBlockTerminator = 0x00;
inline constexpr std::size_t kMaxSubBlock = 255;

// Graphic control extension (section 23): introducer, label, block size 4, packed field, delay
// (u16, hundredths of a second), transparent colour index, terminator.
inline constexpr std::uint8_t kGraphicControlSize = 4;
inline constexpr int kDisposalShift = 2;  // bits 2-4 of the packed field: what follows the frame
inline constexpr std::uint8_t kDisposalMask = 0x1C;
inline constexpr std::uint8_t kDisposalNone = 0;        // none given: the decoder chooses
inline constexpr std::uint8_t kDisposalLeave = 1;       // leave the frame in place
inline constexpr std::uint8_t kDisposalBackground = 2;  // restore the area to the background
inline constexpr std::uint8_t kDisposalPrevious = 3;    // restore what was there before
inline constexpr std::uint8_t kUserInputFlag = 0x02;
inline constexpr std::uint8_t kTransparentFlag = 0x01;  // the transparent index is used

// Image descriptor (section 20): the separator, then these fields; offsets from the separator.
inline constexpr std::size_t kImageLeft = 1;    // u16
inline constexpr std::size_t kImageTop = 3;     // u16
inline constexpr std::size_t kImageWidth = 5;   // u16
inline constexpr std::size_t kImageHeight = 7;  // u16
inline constexpr std::size_t kImageFlags = 9;   // packed, below
inline constexpr std::size_t kImageEnd = 10;    // a local colour table or the image data follows
inline constexpr std::uint8_t kLocalTableFlag = 0x80;
inline constexpr std::uint8_t kInterlaceFlag = 0x40;
// (the local table's size is in kTableSizeMask, as the global one's)

// The looping extension: an application extension (section 26) of the identifier "NETSCAPE" and
// the authentication code "2.0", whose one sub-block is 1 and the number of loops (u16, 0:
// forever).
inline constexpr std::uint8_t kApplicationBlockSize = 11;  // identifier and authentication code
inline constexpr std::string_view kLoopApplication = "NETSCAPE2.0";
inline constexpr std::uint8_t kLoopSubBlockSize = 3;
inline constexpr std::uint8_t kLoopSubBlockId = 1;
inline constexpr std::uint16_t kLoopForever = 0;

}  // namespace veldrin::gif_format
