// SPDX-License-Identifier: MIT
// The bytes of a name tree's node (TNameTree), shared by the tree and the tools that build or
// examine nodes. A node is a slotted page of TTreePages::NodeSize() bytes:
//
//   header   8 bytes: magic (1), level (1: 0 for a leaf), entry count (2, little-endian), and
//            for a branch the page of its first child (4), for a leaf zero
//   offsets  2 bytes per entry, in key order: where the entry starts in the node
//   free     zero bytes
//   entries  packed towards the node's end
//
// A leaf entry is the key's length, the value's length, the key, the value. A branch entry is the
// key's length, the key, and the page of the child right of that key: a branch with n entries has
// n + 1 children, and child i holds the keys from key i - 1 (inclusive) up to key i (exclusive).
// Lengths are 1 byte below 128; otherwise 2 bytes, the low 7 bits with the top bit set, then the
// rest. Keys are never empty and strictly ascend (unsigned bytes, a prefix first); every node
// holds at least one entry.
#pragma once

#include <cstdint>

namespace brindel::sfs {

constexpr uint8_t cNameNodeMagic = 0x4E;
constexpr int32_t cNameNodeHeaderSize = 8;
constexpr int32_t cNameNodeOffsetSize = 2;
constexpr int32_t cNameNodeChildSize = 4;
// Lengths of one byte are below this; two-byte lengths reach 0x7FFF.
constexpr uint32_t cNameNodeShortLength = 0x80;
constexpr uint32_t cNameNodeMaxLength = 0x7FFF;
// The node sizes a tree accepts: small nodes for tests of deep trees, large ones up to what the
// 16-bit offsets address.
constexpr int32_t cNameNodeMinSize = 128;
constexpr int32_t cNameNodeMaxSize = 65536;
// More levels than any tree of 2^31 pages can have: a root that claims more is damaged.
constexpr int32_t cNameTreeMaxHeight = 40;

}  // namespace brindel::sfs
