"""Writes or reads one Secret Service entry, matched by its "service" and "account"
attributes the way the application's credential store matches them, so an end-to-end test
can put an entry in front of the real executable and see what it left.

    secret_entry.py set SERVICE ACCOUNT TEXT    stores TEXT (replacing any entry)
    secret_entry.py get SERVICE ACCOUNT         prints {"value": TEXT or null}

The session bus is the one DBUS_SESSION_BUS_ADDRESS names. libsecret is reached through
ctypes because Debian's Python has no Secret Service binding installed here.
"""
import ctypes
import json
import sys

secret = ctypes.CDLL("libsecret-1.so.0")
glib = ctypes.CDLL("libglib-2.0.so.0")


class Attribute(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("type", ctypes.c_int)]


class Schema(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("flags", ctypes.c_int),
                ("attributes", Attribute * 32), ("reserved", ctypes.c_int)] + \
               [(f"reserved{i}", ctypes.c_void_p) for i in range(1, 8)]


class GError(ctypes.Structure):
    _fields_ = [("domain", ctypes.c_uint32), ("code", ctypes.c_int), ("message", ctypes.c_char_p)]


# Any schema name matches: the application looks entries up by their attributes alone.
DONT_MATCH_NAME = 1 << 1
schema = Schema(name=b"org.freedesktop.Secret.Generic", flags=DONT_MATCH_NAME)
schema.attributes[0] = Attribute(b"service", 0)
schema.attributes[1] = Attribute(b"account", 0)

glib.g_hash_table_new.restype = ctypes.c_void_p
glib.g_hash_table_new.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
glib.g_hash_table_insert.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p]
secret.secret_password_storev_sync.restype = ctypes.c_int
secret.secret_password_storev_sync.argtypes = [
    ctypes.POINTER(Schema), ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p,
    ctypes.c_void_p, ctypes.POINTER(ctypes.POINTER(GError))]
secret.secret_password_lookupv_sync.restype = ctypes.c_void_p
secret.secret_password_lookupv_sync.argtypes = [
    ctypes.POINTER(Schema), ctypes.c_void_p, ctypes.c_void_p,
    ctypes.POINTER(ctypes.POINTER(GError))]


# The strings the tables borrow stay alive for the process's life.
keep = []


def table(service, account):
    t = glib.g_hash_table_new(ctypes.cast(glib.g_str_hash, ctypes.c_void_p),
                              ctypes.cast(glib.g_str_equal, ctypes.c_void_p))
    keep.extend([service.encode(), account.encode()])
    glib.g_hash_table_insert(t, b"service", keep[-2])
    glib.g_hash_table_insert(t, b"account", keep[-1])
    return t



def fail(error):
    sys.exit(f"The Secret Service refused: {error.contents.message.decode()}")


def main(argv):
    if len(argv) == 5 and argv[1] == "set":
        error = ctypes.POINTER(GError)()
        ok = secret.secret_password_storev_sync(ctypes.byref(schema), table(argv[2], argv[3]),
                                                b"default", b"end-to-end test entry",
                                                argv[4].encode(), None, ctypes.byref(error))
        if not ok:
            fail(error)
        return
    if len(argv) == 4 and argv[1] == "get":
        error = ctypes.POINTER(GError)()
        found = secret.secret_password_lookupv_sync(ctypes.byref(schema), table(argv[2], argv[3]),
                                                    None, ctypes.byref(error))
        if error:
            fail(error)
        value = ctypes.string_at(found).decode() if found else None
        print(json.dumps({"value": value}))
        return
    sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
