// The web engine's own minimal example window, the yardstick of the browser
// benchmark (bench/browser_first_paint.sh): a bare web view of a given size
// at a given place, loading one address. Not part of the program, so it
// speaks to the toolkit directly.
// Usage: webengine_minimal <url> <x> <y> <width> <height>
#include <QApplication>
#include <QUrl>
#include <QWebEngineView>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: webengine_minimal <url> <x> <y> <width> <height>\n");
        return 2;
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QWebEngineView view;
    view.setWindowTitle("webengine minimal");
    view.setWindowFlag(Qt::FramelessWindowHint);
    view.setGeometry(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    view.setUrl(QUrl(QString::fromUtf8(argv[1])));
    view.show();
    return app.exec();
}
