// SPDX-License-Identifier: GPL-3.0-or-later
#include "ErrorBox.h"

#include "Failure.h"

#include <exception>
#include <new>

namespace pixalune {

QString errorBoxText(const QString &message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void showCurrentFailure()
{
    QString message;
    try {
        throw;
    } catch (const Failure &failure) {
        message = failure.message();
    } catch (const std::bad_alloc &) {
        message = OutOfResources().message();
    } catch (const std::exception &e) {
        message = QString::fromLocal8Bit(e.what());
    } catch (...) {
        message = OutOfResources().message();
    }
    Dialogs::current().errorBox(errorBoxText(message));
}

} // namespace pixalune
