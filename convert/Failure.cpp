// SPDX-License-Identifier: GPL-3.0-or-later
#include "Failure.h"

#include "DisplayPath.h"

namespace pixalune {

Failure::Failure(QString message) : message_(std::move(message)), utf8_(message_.toStdString()) {}

InvalidGraphic InvalidGraphic::unknownExtension(std::string_view extension)
{
    return InvalidGraphic(QStringLiteral("未知的图象文件扩展名 (.%1)").arg(displayPath(std::string(extension))));
}

InvalidGraphic InvalidGraphic::unsupportedMetafile(std::string_view extension)
{
    return InvalidGraphic(QStringLiteral("不支持元文件图象 (.%1)").arg(displayPath(std::string(extension))));
}

FileOpenError::FileOpenError(const std::string &path)
    : Failure(QStringLiteral("不能打开文件 %1").arg(displayPath(path)))
{
}

FileCreateError::FileCreateError(const std::string &path)
    : Failure(QStringLiteral("不能创建文件 %1").arg(displayPath(path)))
{
}

DateNotKeptError::DateNotKeptError(const std::string &path)
    : Failure(QStringLiteral("不能保留文件的修改时间 %1").arg(displayPath(path)))
{
}

ReadError::ReadError() : Failure(QStringLiteral("读流发生错误")) {}

WriteError::WriteError() : Failure(QStringLiteral("写流发生错误")) {}

OutOfResources::OutOfResources() : Failure(QStringLiteral("系统资源不足")) {}

JpegError::JpegError(int code) : Failure(QStringLiteral("JPEG error #%1").arg(code)), code_(code) {}

TooManyScansError::TooManyScansError(int limit)
    : Failure(QStringLiteral("JPEG 文件的扫描段超过 %1 个，不予处理").arg(limit))
{
}

ClaimExceedsDataError::ClaimExceedsDataError()
    : Failure(QStringLiteral("JPEG 文件的数据远少于其声明的图像所需，不予处理"))
{
}

OverByteLimitError::OverByteLimitError()
    : Failure(QStringLiteral("即使质量降到 1，JPEG 文件仍大于 --max-bytes 所限的大小，未写出"))
{
}

} // namespace pixalune
