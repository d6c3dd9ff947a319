// orvanta-desktop: the desktop mail program.
#include "shell/app.h"

int main(int argc, char** argv) {
    return orvanta::shell::run(argc, argv);
}
