# Turns a program's --help text into a man page:
#   cmake -DPROGRAM=path -DNAME=velmora-cli -DSUMMARY="..." -DVERSION=0.1 -DOUT=file.1 -P help_to_man.cmake
# The help text goes in whole, as preformatted text, so the page and
# --help never disagree.
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed: ${status}")
endif()
# roff escapes: backslashes first, then lines that would start a request.
string(REPLACE "\\" "\\e" help "${help}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
string(REGEX REPLACE "\n$" "" help "${help}")
string(TIMESTAMP year "%Y")
file(WRITE ${OUT}
".TH ${NAME} 1 \"${year}\" \"Velmora ${VERSION}\" \"User Commands\"\n"
".SH NAME\n${NAME} \\- ${SUMMARY}\n"
".SH SYNOPSIS\n.B ${NAME}\n.I JOB\n[\\fIoptions\\fR] \\fIFILE\\fR...\n.br\n.B ${NAME}\n\\-\\-help\n"
".SH DESCRIPTION\nThe text below is what\n.B ${NAME} \\-\\-help\nprints.\n.PP\n.nf\n.ft CR\n${help}\n.ft\n.fi\n"
".SH FILES\n.TP\n.I Velmora.ini\nthe settings of the main window, read from the current directory\n"
".SH SEE ALSO\n.BR velmora (1),\n.BR quillcut (1)\n")
