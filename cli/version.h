// The program's version, as --version prints it.
#ifndef ORVALIS_CLI_VERSION_H
#define ORVALIS_CLI_VERSION_H

#define ORVALIS_VERSION "1.0.0"

#endif
