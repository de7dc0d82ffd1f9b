// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The codec as the rooms above it use it, in one include: decoding,
// encoding, and the bounds a file's bytes set on the work.

#include "CodecStatus.h"
#include "JpegDecode.h"
#include "JpegEncode.h"
#include "JpegLimits.h"
#include "QualitySearch.h"
