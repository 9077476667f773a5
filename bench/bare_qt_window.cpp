// A bare Qt window of the demo program's screen size, for the start-up
// benchmark's memory comparison: the least a Qt program on the screen
// takes. Stays until it is killed.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle("bare Qt window");
    window.resize(480, 640);
    window.show();
    return application.exec();
}
