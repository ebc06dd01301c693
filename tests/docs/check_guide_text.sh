#!/usr/bin/env bash
# The guide's text copy (guide-zh_CN.txt, the zip's guide) as Notepad shows
# it, held to the guide it is made from:
#
#   check_guide_text.sh GUIDE.md GUIDE.txt
#
# - UTF-8 with a byte order mark, every line ended by CR LF;
# - no Markdown left: no line starts with "#", no bold marks, back quotes,
#   block quotes, pictures, links or table rows; every heading of the guide
#   is a line of its own with a line of "=" (levels 1 and 2) or "-" under it,
#   as wide as the heading;
# - every code span of the guide is set off, each time: in “…”, or as a line
#   of its own;
# - no line is wider than 100 columns (a character from U+1100 on counts two,
#   as app/guide_text.cpp counts), but one holding nothing but a code span or
#   a line of a code block of the guide, indented or after a list mark: a
#   command, a path or a message, which is never broken;
# - no doubled punctuation, no space after a full stop or a comma.
# Prints one line saying what it saw, or a line "FAILED: ..." for each fault;
# exits 1 when there is one.
set -uo pipefail
[ $# -eq 2 ] || { echo "usage: check_guide_text.sh GUIDE.md GUIDE.txt" >&2; exit 2; }
exec perl -CSA -e '
use strict;
use warnings;
use utf8;
use Encode qw(decode);
my ($md_path, $txt_path) = @ARGV;
my $max = 100;
my $faults = 0;
sub fault { print "FAILED: $_[0]\n"; $faults++; }
sub width { my $w = 0; $w += ord($_) >= 0x1100 ? 2 : 1 for split //, $_[0]; $w }
sub slurp { open my $f, "<:raw", $_[0] or die "$_[0]: $!\n"; local $/; <$f> }

# The guide: its headings, the lines of its code blocks and its code spans.
my (@headings, %code_line, %span);
my $fence;
for my $line (split /\n/, decode("UTF-8", slurp($md_path))) {
  $line =~ s/\r$//;
  if ($line =~ /^( *)```/) { $fence = defined $fence ? undef : length $1; next; }
  if (defined $fence) { (my $t = $line) =~ s/^ +//; $code_line{$t} = 1 if $t ne ""; next; }
  push @headings, [length $1, $2] if $line =~ /^(#+) (.*)$/;
  $span{$1}++ while $line =~ /`([^`]+)`/g;
}

my $raw = slurp($txt_path);
fault("it does not start with a UTF-8 byte order mark") unless $raw =~ s/^\xEF\xBB\xBF//;
my $text = eval { decode("UTF-8", $raw, Encode::FB_CROAK) };
unless (defined $text) { fault("it is not UTF-8"); exit 1; }
my @lines = split /\n/, $text, -1;
pop @lines if @lines && $lines[-1] eq "";
my $bare = grep { !/\r$/ } @lines;
fault("$bare of ".scalar(@lines)." lines do not end in CR LF") if $bare;
s/\r$// for @lines;

my $widest = 0;
my %shown;
for my $n (0 .. $#lines) {
  my $line = $lines[$n];
  my $at = "line ".($n + 1).": $line";
  (my $t = $line) =~ s/^( *)//;
  my $indent = length $1;
  # A command, path or message standing alone: indented, or a list item of
  # its own.
  my $item = $t =~ s/^(?:-|\d+\.) //;
  my $verbatim = ($indent >= 4 || $item) && ($code_line{$t} || $span{$t});
  $shown{$t}++ if $verbatim || $span{$t};
  $shown{$1}++ while $line =~ /“([^”]+)”/g;
  next if $verbatim;
  $widest = width($line) if width($line) > $widest;
  fault("wider than $max columns (".width($line)."), $at") if width($line) > $max;
  fault("a Markdown heading mark, $at") if $line =~ /^#/;
  fault("Markdown marks, $at") if $line =~ /\*\*|`|^>|\]\(/;
  fault("a picture or its placeholder, $at") if $line =~ /!\[|\[图/;
  fault("a table row, $at") if $line =~ /^\s*\|.*\||\|\s*-{3,}/;
  fault("doubled punctuation, $at") if $line =~ /[。！？，；：、][。！？，；：、]|[.!?][。，；：]/;
  fault("a space after a full stop or comma, $at") if $line =~ /[。，；] /;
}

# Each heading, as the converter writes its text, with its rule under it.
for my $heading (@headings) {
  my ($level, $title) = @$heading;
  (my $plain = $title) =~ s/\*\*//g;
  $plain =~ s/`([^`]*)`/“$1”/g;
  my $rule = ($level <= 2 ? "=" : "-") x width($plain);
  my $found = grep { $lines[$_] eq $plain && $lines[$_ + 1] eq $rule } 0 .. $#lines - 1;
  fault("the heading \"$title\" is not a line of its own with \"".substr($rule, 0, 1)."\" under it")
    unless $found;
}
# Each code span, set off each time the guide shows it.
for my $code (sort keys %span) {
  my $shown = $shown{$code} // 0;
  fault("the code span \"$code\" is set off $shown of $span{$code} times (in “…” or on a line of its own)")
    if $shown < $span{$code};
}
exit 1 if $faults;
print scalar(@lines)." lines in CR LF after a BOM; ".scalar(@headings)." headings underlined; ".
  scalar(keys %span)." different code spans set off each time; prose at most $widest columns\n";
' "$1" "$2"
