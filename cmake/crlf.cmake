# cmake -DIN=FILE -DOUT=FILE -P crlf.cmake: OUT is IN with CR LF line ends,
# as Windows users expect of the text files in the ZIP.
file(READ ${IN} _text)
string(REPLACE "\r\n" "\n" _text "${_text}")
string(REPLACE "\n" "\r\n" _text "${_text}")
file(WRITE ${OUT} "${_text}")
