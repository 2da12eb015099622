// The program's exception classes. The application-wide handler logs the programming-fault
// kinds silently (EProgrammingFault and the standard library's logic/range errors) and
// shows the others (conversion, input/output, registry, "Already connected.").
#pragma once

#include <QString>
#include <stdexcept>

class ESkifferError : public std::runtime_error {
public:
    explicit ESkifferError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& Message() const { return message_; }

private:
    QString message_;
};

// Programming faults: logged silently by the application-wide handler.
class EProgrammingFault : public ESkifferError { using ESkifferError::ESkifferError; };
class EListIndexError : public EProgrammingFault { using EProgrammingFault::EProgrammingFault; };
class EInvalidCast : public EProgrammingFault { using EProgrammingFault::EProgrammingFault; };
class EArithmeticError : public EProgrammingFault { using EProgrammingFault::EProgrammingFault; };

// Shown to the user.
class EConvertError : public ESkifferError { using ESkifferError::ESkifferError; };
class EInOutError : public ESkifferError { using ESkifferError::ESkifferError; };
class ERegistryError : public ESkifferError { using ESkifferError::ESkifferError; };
class EFtpError : public ESkifferError { using ESkifferError::ESkifferError; };  // Quote, "Already connected."
