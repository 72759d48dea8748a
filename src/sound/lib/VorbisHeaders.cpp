// SPDX-License-Identifier: MIT
#include "sound/lib/VorbisHeaders.h"

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <algorithm>
#include <cstring>

namespace bdsound_internal {

namespace {

constexpr size_t cFeedBytes = 16384;  // pages are fed in pieces: the headers come first
constexpr int cHeaderCount = 3;

// The Ogg and Vorbis reading states over one stream in memory; they own what the libraries
// allocate and free it whatever happens.
class TVorbisHeaderReader {
 public:
  TVorbisHeaderReader(const char* data, size_t size) : FData(data), FSize(size) {
    ogg_sync_init(&FSync);
    vorbis_info_init(&FInfo);
    vorbis_comment_init(&FComment);
  }
  ~TVorbisHeaderReader() {
    vorbis_comment_clear(&FComment);
    vorbis_info_clear(&FInfo);
    if (FStreamStarted) ogg_stream_clear(&FStream);
    ogg_sync_clear(&FSync);
  }
  TVorbisHeaderReader(const TVorbisHeaderReader&) = delete;
  TVorbisHeaderReader& operator=(const TVorbisHeaderReader&) = delete;

  bool Readable() {
    ogg_packet packet;
    for (int headers = 0; headers < cHeaderCount; ++headers) {
      // Until a first packet shows a Vorbis stream, the data is the decoder's to judge.
      if (NextPacket(packet) <= 0) return headers == 0;
      if (headers == 0 && !IsIdentification(packet)) return true;
      if (vorbis_synthesis_headerin(&FInfo, &FComment, &packet) != 0) return false;
    }
    return true;
  }

 private:
  static bool IsIdentification(const ogg_packet& packet) {
    static constexpr unsigned char cMark[] = {1, 'v', 'o', 'r', 'b', 'i', 's'};
    return packet.bytes >= static_cast<long>(sizeof cMark) &&
           std::memcmp(packet.packet, cMark, sizeof cMark) == 0;
  }

  // 1 with the next packet of the first stream, 0 at the end of the data, -1 at a gap.
  int NextPacket(ogg_packet& packet) {
    ogg_page page;
    while (true) {
      if (FStreamStarted) {
        const int got = ogg_stream_packetout(&FStream, &packet);
        if (got != 0) return got;
      }
      if (!NextPage(page)) return 0;
      if (!FStreamStarted) {
        if (ogg_stream_init(&FStream, ogg_page_serialno(&page)) != 0) return 0;
        FStreamStarted = true;
      }
      ogg_stream_pagein(&FStream, &page);  // a page of another stream is refused: skipped
    }
  }

  // The next whole page, fed to the sync state piece by piece; false at the end of the data.
  bool NextPage(ogg_page& page) {
    while (true) {
      const int got = ogg_sync_pageout(&FSync, &page);
      if (got > 0) return true;
      if (got < 0) continue;  // bytes skipped up to the next page
      if (FFed == FSize) return false;
      const size_t piece = std::min(cFeedBytes, FSize - FFed);
      char* buffer = ogg_sync_buffer(&FSync, static_cast<long>(piece));
      if (buffer == nullptr) return false;
      std::memcpy(buffer, FData + FFed, piece);
      ogg_sync_wrote(&FSync, static_cast<long>(piece));
      FFed += piece;
    }
  }

  const char* FData;
  size_t FSize;
  size_t FFed = 0;
  ogg_sync_state FSync;
  ogg_stream_state FStream;
  bool FStreamStarted = false;
  vorbis_info FInfo;
  vorbis_comment FComment;
};

}  // namespace

bool VorbisHeadersReadable(const char* data, size_t size) {
  if (size < 4 || std::memcmp(data, "OggS", 4) != 0) return true;
  return TVorbisHeaderReader(data, size).Readable();
}

}  // namespace bdsound_internal
