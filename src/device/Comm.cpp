// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/Comm.h"

#include "device/SerialLine.h"

Comm::Comm(QObject* parent) : QObject(parent)
{
    line_ = SerialLine::ForSystem({this, [this](const QByteArray& chunk) { emit ReceiveData(chunk); },
                                   [this] { emit PortLost(); }});
}

Comm::~Comm()
{
    Close();
}

void Comm::SetCommName(const QString& name)
{
    commName_ = name;
}

QString Comm::CommName() const
{
    return commName_;
}

void Comm::SetInBufferSize(int size)
{
    inBufferSize_ = size < 1 ? 1 : size;
}

int Comm::InBufferSize() const
{
    return inBufferSize_;
}

void Comm::SetInputLen(int length)
{
    if (length < 0 || length > inBufferSize_)
        return;
    inputLen_ = length;
}

int Comm::InputLen() const
{
    return inputLen_;
}

int Comm::EffectiveInputLen() const
{
    // The buffer may have shrunk below the read size after the read size was set; a read never
    // asks for more than the buffer holds.
    if (inputLen_ == 0 || inputLen_ > inBufferSize_)
        return inBufferSize_;
    return inputLen_;
}

void Comm::Open()
{
    if (line_->IsOpen()) {
        portOpenError_ = QStringLiteral("This serial port already opened");
        openFailure_ = OpenFailure(OpenFailure::Kind::Other);
        return;
    }
    openFailure_ = line_->Open(commName_, EffectiveInputLen());
    portOpenError_ = openFailure_.kind == OpenFailure::Kind::None ? QString() : QStringLiteral("Error opening serial port");
}

void Comm::Close()
{
    line_->Close();
}

bool Comm::IsOpen() const
{
    return line_->IsOpen();
}

QString Comm::PortOpenError() const
{
    return portOpenError_;
}

const OpenFailure& Comm::LastOpenFailure() const
{
    return openFailure_;
}

bool Comm::Write(const char* data, int count)
{
    if (!line_->IsOpen() || data == nullptr || count <= 0)
        return false;
    return line_->Write(data, count);
}
