// SPDX-License-Identifier: GPL-3.0-or-later
#include "LibjpegError.h"

namespace pixalune {

namespace {

[[noreturn]] void jumpOut(j_common_ptr cinfo)
{
    auto *err = reinterpret_cast<JumpingErrorManager *>(cinfo->err);
    std::longjmp(err->jump, 1);
}

void ignoreMessage(j_common_ptr, int) {}
void ignoreOutput(j_common_ptr) {}

} // namespace

void installErrorManager(JumpingErrorManager &err)
{
    jpeg_std_error(&err.pub);
    err.refusal = CodecStatus::Ok;
    err.pub.error_exit = jumpOut;
    err.pub.emit_message = ignoreMessage;
    err.pub.output_message = ignoreOutput;
}

void refuse(j_common_ptr cinfo, CodecStatus::Kind refusal)
{
    auto *err = reinterpret_cast<JumpingErrorManager *>(cinfo->err);
    err->refusal = refusal;
    std::longjmp(err->jump, 1);
}

CodecStatus libraryFailure(const JumpingErrorManager &err)
{
    if (err.refusal != CodecStatus::Ok)
        return {err.refusal, 0};
    return {CodecStatus::Library, err.pub.msg_code};
}

} // namespace pixalune
