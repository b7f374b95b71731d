#pragma once
// The program's part of the application kernel: the data layer's exception kinds for the error
// display (EUserCanceledException shows nothing, ENonLoggedException shows its text) and the
// trace log for the lines of unexpected errors. The main block and the screen tests call it once
// the application is made.

namespace tvwidgets {
class TApplication;
}

namespace tvui {

void InstallProgramKernel(tvwidgets::TApplication& application);

}  // namespace tvui
