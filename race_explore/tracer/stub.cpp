/*
 * Replaces itself with the program its arguments name, or returns 127.
 */
#include <unistd.h>
int main(int, char** argv) { execv(argv[1], argv + 1); return 127; }
