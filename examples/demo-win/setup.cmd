@echo off
rem The Windows demo's setup program: started by the module after extraction,
rem with sfxname and sfxcmd in its environment. What it writes next to itself
rem shows that it ran.
set out=%~dp0setup-done.txt
echo setup.cmd %*> "%out%"
echo started by: %sfxname%>> "%out%"
echo module command line: %sfxcmd%>> "%out%"
