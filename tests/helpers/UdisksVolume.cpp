// The volume of tests/support/UdisksVolumeFixture for the window checks of volumes: made
// and mounted, described on standard output as key=value lines ending with "ready", and
// undone (with every daemon it started) when standard input closes or SIGTERM arrives.
// Exits with 77 and the reason on standard error where the fixture cannot run, with 1
// when making the volume failed.
#include "support/UdisksVolumeFixture.h"

#include <QCoreApplication>

#include <csignal>
#include <iostream>
#include <sys/prctl.h>
#include <unistd.h>

using qb::test::UdisksVolumeFixture;

int main(int argc, char** argv) {
    // SIGTERM interrupts the wait below instead of killing the process outright (no
    // SA_RESTART), so the fixture is still undone.
    struct sigaction onTerminate {};
    onTerminate.sa_handler = [](int) {};
    sigemptyset(&onTerminate.sa_mask);
    ::sigaction(SIGTERM, &onTerminate, nullptr);
    ::sigaction(SIGINT, &onTerminate, nullptr);
    // Goes with the script that started it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    QCoreApplication application(argc, argv);
    QString whyNot;
    bool broken = false;
    auto volume = UdisksVolumeFixture::start(&whyNot, &broken);
    if (!volume) {
        std::cerr << whyNot.toStdString() << '\n';
        return broken ? 1 : 77;
    }
    const auto print = [](const char* key, const QString& value) {
        std::cout << key << '=' << value.toStdString() << '\n';
    };
    print("disk", volume->disk());
    print("partition", volume->partition());
    print("mount_point", volume->mountPoint());
    print("stand_ins", volume->standInDirectory());
    print("bus", volume->busAddress());
    std::cout << "ready" << std::endl;
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    volume.reset();
    std::cout << "done" << std::endl;
    return 0;
}
