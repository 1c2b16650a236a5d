/*
 * Hands the command line to tarn::app::main() and returns its status.
 */
#include "app/app.h"

int main(int argc, char **argv)
{
    return tarn::app::main(argc, argv);
}
