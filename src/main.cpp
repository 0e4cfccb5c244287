// The program's entry point: start the libraries and devices, run the main
// loop on the first argument as the start path, and release everything.
#include "mini_app.h"

int main(int argc, char **argv)
{
    if (app_init() != 0) {
        app_free();
        return -1;
    }
    app_loop(argc >= 2 ? argv[1] : "");
    app_free();
    return 0;
}
