// Resource numbers of the Win32 program, shared by aggiornamento.rc and
// the code. The icon with the lowest number is the program file's icon:
// IDI_AGGIO, number 1, as cmake/program.rc.in puts it.
#pragma once

#define IDI_AGGIO 1
#define IDI_CONFERMA 2
#define IDI_ANNULLA 3
#define IDB_LOGO 10
#define IDB_TITOLO 11
#define IDC_MANO 20
