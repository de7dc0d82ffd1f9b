// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The failures a conversion step can end with. Each carries the exact text
// the user is shown; the error box adds nothing but its closing period.

#include <QString>

#include <exception>
#include <string>
#include <string_view>

namespace pixalune {

class Failure : public std::exception {
public:
    explicit Failure(QString message);
    const QString &message() const noexcept { return message_; }
    const char *what() const noexcept override { return utf8_.c_str(); }

private:
    QString message_;
    std::string utf8_;
};

// An extension outside the format table, or a kind we do not draw.
class InvalidGraphic : public Failure {
public:
    using Failure::Failure;
    static InvalidGraphic unknownExtension(std::string_view extension);
    static InvalidGraphic unsupportedMetafile(std::string_view extension);
};

class FileOpenError : public Failure {
public:
    explicit FileOpenError(const std::string &path);
};

class FileCreateError : public Failure {
public:
    explicit FileCreateError(const std::string &path);
};

// The picture is written, but without the modification time asked for.
class DateNotKeptError : public Failure {
public:
    explicit DateNotKeptError(const std::string &path);
};

class ReadError : public Failure {
public:
    ReadError();
};

class WriteError : public Failure {
public:
    WriteError();
};

class OutOfResources : public Failure {
public:
    OutOfResources();
};

// Every libjpeg failure; the number is the library's own msg_code, its
// English texts never reach the user.
class JpegError : public Failure {
public:
    explicit JpegError(int code);
    int code() const noexcept { return code_; }

private:
    int code_;
};

// A file whose scans pass any real picture's, refused before it can keep
// the decoder busy.
class TooManyScansError : public Failure {
public:
    explicit TooManyScansError(int limit);
};

// A file whose header or scans ask for far more than its bytes can carry:
// a picture it cannot hold, or passes over it that its data cannot pay for.
class ClaimExceedsDataError : public Failure {
public:
    ClaimExceedsDataError();
};

// A picture whose file keeps above the limit on its size even at quality
// 1; nothing is written for it.
class OverByteLimitError : public Failure {
public:
    OverByteLimitError();
};

} // namespace pixalune
