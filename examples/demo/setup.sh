#!/bin/sh
# The demo's setup program: started by the module after extraction, in the
# destination folder, with sfxname and sfxcmd in its environment.
{
  echo "setup.sh $*"
  echo "started by: $sfxname"
  echo "module command line: $sfxcmd"
} > setup-done.txt
