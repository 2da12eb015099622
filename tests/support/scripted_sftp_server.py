#!/usr/bin/env python3
# A scripted SFTP server standing in for ssh (SKIFFER_SSH): it ignores ssh's arguments and
# plays the script named by SKIFFER_TEST_SFTP_SCRIPT on its standard input and output,
# writing every request it reads, one line each, to SKIFFER_TEST_SFTP_LOG.
#
# Script lines:
#   expect TYPE [first string]   read a request; a different one ends the play (exit 3)
#   send VERSION 3 [name=data]... / STATUS code [message] / HANDLE h / ATTRS size [perm [mtime]]
#        NAME name[:size:perm:mtime]... / EXTENDED_REPLY field...   replies to the oldest
#        request not yet answered; a field is s:TEXT (a string), x:HEX (bytes as they are),
#        u32:N or u64:N
#   send-id N TYPE ...           the same, to the id N
#   raw HEX / text WORDS         bytes as they are ("\n" in WORDS is a line end)
#   stderr WORDS                 a line on standard error
#   fields KIND...               log the last request's fields after its id, each KIND s
#                                (a string), u32 or u64: "FIELDS a b 0"
#   hang                         read until the input ends, answering nothing
#   exit N
import os, shlex, struct, sys

TYPES = {1: 'INIT', 3: 'OPEN', 4: 'CLOSE', 5: 'READ', 6: 'WRITE', 7: 'LSTAT', 8: 'FSTAT', 9: 'SETSTAT',
         10: 'FSETSTAT', 11: 'OPENDIR', 12: 'READDIR', 13: 'REMOVE', 14: 'MKDIR', 15: 'RMDIR',
         16: 'REALPATH', 17: 'STAT', 18: 'RENAME', 200: 'EXTENDED'}
REPLIES = {'VERSION': 2, 'STATUS': 101, 'HANDLE': 102, 'NAME': 104, 'ATTRS': 105, 'EXTENDED_REPLY': 201}
out = sys.stdout.buffer
inp = sys.stdin.buffer
log = open(os.environ['SKIFFER_TEST_SFTP_LOG'], 'a')
owed = []
last = b''  # the last request's body after its id


def read_exact(n):
    data = b''
    while len(data) < n:
        chunk = inp.read(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def string(v):
    v = v.encode() if isinstance(v, str) else v
    return struct.pack('>I', len(v)) + v


def attrs(size=None, perm=None, mtime=None):
    size, perm, mtime = (None if v == '' else v for v in (size, perm, mtime))
    flags, body = 0, b''
    if size is not None:
        flags |= 1
        body += struct.pack('>Q', int(size))
    if perm is not None:
        flags |= 4
        body += struct.pack('>I', int(perm, 8))
    if mtime is not None:
        flags |= 8
        body += struct.pack('>II', int(mtime), int(mtime))
    return struct.pack('>I', flags) + body


def reply(kind, args):
    if kind == 'VERSION':
        body = struct.pack('>I', int(args[0]))
        for ext in args[1:]:
            name, _, data = ext.partition('=')
            body += string(name) + string(data)
        return struct.pack('>IB', len(body) + 1, 2) + body
    if kind == 'STATUS':
        body = struct.pack('>I', int(args[0])) + string(args[1] if len(args) > 1 else '') + string('')
    elif kind == 'HANDLE':
        body = string(args[0])
    elif kind == 'ATTRS':
        body = attrs(*args)
    elif kind == 'NAME':
        body = struct.pack('>I', len(args))
        for entry in args:
            parts = entry.encode().decode('unicode_escape').split(':')
            body += string(parts[0].encode('latin-1')) + string('') + attrs(*(parts[1:] or [None]))
    elif kind == 'EXTENDED_REPLY':
        body = b''.join(field(a) for a in args)
    else:
        raise SystemExit('unknown reply ' + kind)
    return body


def field(arg):
    kind, _, value = arg.partition(':')
    return {'s': lambda: string(value), 'x': lambda: bytes.fromhex(value),
            'u32': lambda: struct.pack('>I', int(value)), 'u64': lambda: struct.pack('>Q', int(value))}[kind]()


def fields(kinds):
    data, words = last, []
    for kind in kinds:
        if kind == 's':
            n = struct.unpack('>I', data[:4])[0]
            words.append(data[4:4 + n].decode('utf-8', 'replace'))
            data = data[4 + n:]
        else:
            size = {'u32': 4, 'u64': 8}[kind]
            words.append(str(int.from_bytes(data[:size], 'big')))
            data = data[size:]
    log.write('FIELDS ' + ' '.join(words) + '\n')
    log.flush()


def send(kind, args, ident=None):
    if kind == 'VERSION':
        out.write(reply(kind, args))
    else:
        if ident is None:
            ident = owed.pop(0)
        elif ident in owed:
            owed.remove(ident)
        body = struct.pack('>I', ident) + reply(kind, args)
        out.write(struct.pack('>IB', len(body) + 1, REPLIES[kind]) + body)
    out.flush()


def expect(words):
    global last
    head = read_exact(5)
    if head is None:
        log.write('EOF\n')
        raise SystemExit(4)
    length, kind = struct.unpack('>IB', head)
    body = read_exact(length - 1)
    name = TYPES.get(kind, str(kind))
    line = name
    if kind != 1:
        owed.append(struct.unpack('>I', body[:4])[0])
        last = body[4:]
        if len(body) >= 8:
            n = struct.unpack('>I', body[4:8])[0]
            first = body[8:8 + n]
            line += ' ' + first.decode('utf-8', 'replace')
    log.write(line + '\n')
    log.flush()
    if words[0] != name or (len(words) > 1 and line != ' '.join(words)):
        log.write('MISMATCH wanted ' + ' '.join(words) + '\n')
        raise SystemExit(3)


for raw in open(os.environ['SKIFFER_TEST_SFTP_SCRIPT']):
    words = shlex.split(raw)
    if not words:
        continue
    op, args = words[0], words[1:]
    if op == 'expect':
        expect(args)
    elif op == 'send':
        send(args[0], args[1:])
    elif op == 'send-id':
        send(args[1], args[2:], int(args[0]))
    elif op == 'raw':
        out.write(bytes.fromhex(''.join(args)))
        out.flush()
    elif op == 'text':
        out.write(' '.join(args).replace('\\n', '\n').encode())
        out.flush()
    elif op == 'stderr':
        sys.stderr.write(' '.join(args) + '\n')
        sys.stderr.flush()
    elif op == 'fields':
        fields(args)
    elif op == 'hang':
        while inp.read(65536):
            pass
    elif op == 'exit':
        raise SystemExit(int(args[0]))
# The script is played: the input's end ends the server.
while inp.read(65536):
    pass
