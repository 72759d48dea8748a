// SPDX-License-Identifier: MIT
// Inside the sound library, not exported: the headers of an Ogg Vorbis stream, read before the
// decoder (libsndfile) sees the stream. The system's libsndfile (1.2.0) loses the Vorbis header
// record it allocated whenever such a stream fails to open, so a player that meets damaged files
// again and again would grow without end; a stream refused here never reaches it.
#pragma once

#include <cstddef>

namespace bdsound_internal {

// False when `data` is an Ogg stream whose first packet is a Vorbis identification header but
// whose three Vorbis headers (identification, comment, setup) do not all read; true for every
// other input, which is the decoder's to judge. Reads no further than the headers.
bool VorbisHeadersReadable(const char* data, size_t size);

}  // namespace bdsound_internal
