#include "app/Application.h"

#include <QApplication>

#include <exception>
#include <cstdio>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    try {
        qb::Application app;
        app.start();
        return application.exec();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "QuillBarrow: %s\n", error.what());
        return 1;
    }
}
