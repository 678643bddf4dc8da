// KELT SETUP: finds the gyro on the machine's serial ports and configures it.
#include "app/Application.h"
#include "app/Dialogs.h"
#include "app/Unit3.h"
#include "device/SerialPorts.h"

int main(int argc, char** argv)
{
    KeltApplication application(argc, argv);
    QtDialogs dialogs;
    application.SetDialogs(&dialogs);
    TForm3 form(dialogs, ListSerialPorts, KeltApplication::applicationDirPath());
    dialogs.SetOwner(&form);
    form.show();
    return application.exec();
}
