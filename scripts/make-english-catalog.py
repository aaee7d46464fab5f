#!/usr/bin/env python3
"""Writes examples/kivsfx-english.msg: the English message catalogue of the
Linux module. Each line's key is the CRC-32 of the kind byte, the context and
the module's own text in UTF-8 (the Linux module's ANSI form); the values are
the English texts. Run it again after a built-in text changes."""
import os
import zlib

# (kind, context, built-in text, English text)
STRINGS = {
    100: ("选择目标文件夹", "Select destination folder"),
    101: ("正在解压 %s", "Extracting %s"),
    102: ("正在跳过 %s", "Skipping %s"),
    103: ("不可预料的压缩文件末端", "Unexpected end of archive"),
    104: ("文件 \"%s\" 头损坏", "The file header of \"%s\" is damaged"),
    107: ("没有足够的内存", "Not enough memory"),
    108: ("%s 的未知方式", "Unknown method in %s"),
    109: ("无法打开 %s", "Cannot open %s"),
    110: ("无法创建 %s", "Cannot create %s"),
    111: ("无法创建文件夹 %s", "Cannot create folder %s"),
    112: ("加密文件 %s CRC 失败 (密码错误?)", "CRC failed in the encrypted file %s (wrong password?)"),
    113: ("%s CRC 失败。", "CRC failed in %s."),
    114: ("包裹数据中的 %s CRC 失败。", "CRC failed in the packed data of %s."),
    115: ("%s 的密码错误", "Wrong password for %s"),
    116: ("文件 %s 写入错误。磁盘可能已满", "Write error in the file %s. The disk may be full"),
    117: ("文件 %s 读取错误", "Read error in the file %s"),
    118: ("文件关闭错误", "File close error"),
    119: ("必需的压缩卷不存在", "A required volume is missing"),
    120: ("压缩文件格式未知或已经损坏", "The archive is in an unknown format or damaged"),
    121: ("正在从 %s 中解压", "Extracting from %s"),
    123: ("下一压缩卷", "Next volume"),
    124: ("压缩文件头损坏。", "The archive header is damaged."),
    125: ("关闭", "Close"),
    126: ("错误", "Error"),
    127: ("执行指定操作时发生错误\n查看信息窗口获取更多细节信息",
          "An error occurred while performing the operation\nSee the message window for details"),
    128: ("字节", "bytes"),
    129: ("修改时间", "Modified"),
    130: ("文件夹无法访问", "The folder cannot be accessed"),
    131: ("某些文件无法被创建。\n请关闭所有正在运行的应用程序,重新启动 Windows 并再次运行此安装程序",
          "Some files could not be created.\nClose all running programs, restart the computer and run this setup again"),
    132: ("某些安装文件被破坏。\n请下载一个最新版本或重试安装程序",
          "Some installation files are damaged.\nPlease download a new copy and try again"),
    133: ("所有文件", "All files"),
    150: ("<ul><li>单击 <b>安装</b> 按钮开始解压。</li><br><br>",
          "<ul><li>Press <b>Install</b> to start extracting.</li><br><br>"),
    151: ("<li>使用 <b>浏览</b> 按钮从目录树中选择目标文件夹。</li><br><br>",
          "<li>Use <b>Browse</b> to pick the destination folder from the folder tree.</li><br><br>"),
    152: ("<li>使用 <b>浏览</b> 按钮从目录树中", "<li>Use <b>Browse</b> to pick the destination "),
    153: ("选择目标文件夹。它也可以手动输入。", "folder from the folder tree. It may also be typed."),
    154: ("</lI><br><br>", "</li><br><br>"),
    155: ("<lI>如果指定的目标文件夹不存在，", "<li>If the destination folder does not exist, "),
    156: ("在文件解压前它将被自动创建。</lI></ul>", "it is created before the files are extracted.</li></ul>"),
    165: ("正在解压文件到 %s 文件夹", "Extracting files to the folder %s"),
    166: ("正在解压文件到临时文件夹", "Extracting files to a temporary folder"),
    170: ("解压缩", "Extract"),
}

DIALOGS = [
    ("STARTDLG", "Kivtool 自解压文件", "Kivtool self-extracting file"),
    ("STARTDLG", "目标文件夹(&D)", "&Destination folder"),
    ("STARTDLG", "浏览(&W)...", "Bro&wse..."),
    ("STARTDLG", "安装", "Install"),
    ("STARTDLG", "取消", "Cancel"),
    ("LICENSEDLG", "许可", "Licence"),
    ("LICENSEDLG", "接受", "Accept"),
    ("LICENSEDLG", "拒绝", "Decline"),
    ("REPLACEFILEDLG", "确认文件替换", "Confirm file replace"),
    ("REPLACEFILEDLG", "下列文件早已存在", "The following file already exists"),
    ("REPLACEFILEDLG", "你是否确实要将已经存在的文件:", "Would you like to replace the existing file"),
    ("REPLACEFILEDLG", "替换为:", "with this one?"),
    ("REPLACEFILEDLG", "是(&Y)", "&Yes"),
    ("REPLACEFILEDLG", "全部选是(&A)", "Yes to &all"),
    ("REPLACEFILEDLG", "重命名(&R)", "&Rename"),
    ("REPLACEFILEDLG", "否(&N)", "&No"),
    ("REPLACEFILEDLG", "全部选否(&L)", "No to a&ll"),
    ("REPLACEFILEDLG", "取消(&C)", "&Cancel"),
    ("RENAMEDLG", "重命名", "Rename"),
    ("RENAMEDLG", "重命名文件:", "Rename the file"),
    ("RENAMEDLG", "为:", "to:"),
    ("RENAMEDLG", "确定", "OK"),
    ("RENAMEDLG", "取消", "Cancel"),
    ("GETPASSWORD1", "输入密码", "Enter password"),
    ("GETPASSWORD1", "为加密文件输入密码(&E):", "&Enter the password for the encrypted file:"),
    ("GETPASSWORD1", "确定", "OK"),
    ("GETPASSWORD1", "取消", "Cancel"),
    ("ASKNEXTVOL", "需要下一压缩卷", "Next volume is required"),
    ("ASKNEXTVOL", "你必须有下列压缩分卷才能继续解压:", "You need the following volume to continue extracting:"),
    ("ASKNEXTVOL", "浏览(&B)...", "&Browse..."),
    ("ASKNEXTVOL", "插入带有此压缩分卷的磁盘然后单击“确定”按钮重试,或单击“取消”按钮中断解压。",
     "Insert the disk with this volume and press OK to try again, or Cancel to stop extracting."),
    ("ASKNEXTVOL", "确定", "OK"),
    ("ASKNEXTVOL", "取消", "Cancel"),
]


def key(kind, context, text):
    return "%08x" % (zlib.crc32((kind + context + text).encode("utf-8")) & 0xFFFFFFFF)


def escape(text):
    return text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")


def main():
    lines = ["; English texts of the Linux self-extracting module (kivpack --messages).",
             "; Generated by scripts/make-english-catalog.py.", ""]
    for ident, (own, english) in sorted(STRINGS.items()):
        lines.append('%s="%s"' % (key("s", "", own), escape(english)))
    lines.append("")
    for template, own, english in DIALOGS:
        lines.append('%s="%s"' % (key("$", template, own), escape(english)))
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    with open(os.path.join(root, "examples", "kivsfx-english.msg"), "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


main()
