// Subcommands of the `tavorn` tool, the stand-in for the Tavorn server
// around the relay.  Each subcommand lives in a file of its own and takes
// the words after its name (argv[0] is the subcommand word).
#pragma once

int TavornCmdInit(int argc, char** argv);   // tavorn init DIR
int TavornCmdServer(int argc, char** argv); // tavorn server DIR
int TavornCmdQuit(int argc, char** argv);   // tavorn quit DIR
int TavornCmdTell(int argc, char** argv);   // tavorn tell DIR ADDIN "command"
int TavornCmdShow(int argc, char** argv);   // tavorn show DIR tasks|stats
int TavornCmdLog(int argc, char** argv);    // tavorn log DIR
int TavornCmdDb(int argc, char** argv);     // tavorn db DIR dump NAME [NOTEID]
