#!/usr/bin/perl
# Fails when two .cpp files of one folder (under src/, tests/ or bench/) define the same name at
# namespace scope, in an unnamed namespace too: the unity builds compile a folder's files in batches,
# and two such files sharing a batch do not compile. Which files share a batch depends on the batch
# size and so on the machine's cores; this check holds the rule for every batching.
# Run as: check_unity_names.pl REPO
#
# It reads the text (scripts/CppText.pm). A name is a function defined with its body (not as
# `Class::name` or `space::name`), a type, a variable or constant, an alias to a type other than the
# one another file's alias of that name stands for, and a macro the file does not #undef. `main` and
# macro calls such as TEST(...) are left out; a function several files define with different
# parameters (an overload each file gives its own type) is left out only when none of them is in an
# unnamed namespace or `static`. A folder whose every file is a program of its own (defines `main`,
# as bench/ does) is never batched, and is left out.
use strict;
use warnings;
use File::Find;
use FindBin;
use lib $FindBin::Bin;
use CppText qw(read_text blank strip_directives walk $name_re);

my ($repo) = @ARGV;
die "usage: check_unity_names.pl REPO\n" unless defined $repo && -d "$repo/src";

my %folders;
for my $top ("src", "tests", "bench") {
  next unless -d "$repo/$top";
  find({ no_chdir => 1, wanted => sub {
    return unless /\.cpp$/;
    my $rel = substr($File::Find::name, length("$repo/"));
    (my $dir = $rel) =~ s{/[^/]*$}{};
    push @{ $folders{$dir} }, $rel;
  } }, "$repo/$top");
}

# The names a file defines at namespace scope: name -> [what, detail, internal].
sub names_of {
  my ($file) = @_;
  my ($code, $directives) = strip_directives(blank(read_text("$repo/$file")));
  my ($entities) = walk($code);
  my %names;
  $names{"\0main"} = 1 if grep { $_->{kind} eq 'function' && $_->{name} eq 'main' && !defined $_->{class} } @$entities
    or $code =~ /\bBENCHMARK_MAIN\s*\(/;
  for my $e (@$entities) {
    next if defined $e->{class} || $e->{name} eq 'main' || $e->{name} =~ /^[A-Z][A-Z0-9_]*$/;
    my $internal = $e->{ns_unnamed} || ($e->{head} // '') =~ /\bstatic\b/;
    if ($e->{kind} eq 'function') {
      next if $e->{qual} ne '' || $e->{name} =~ /^(?:operator|~)/;
      (my $params = $e->{params} // '') =~ s/\s+/ /g;
      $names{ $e->{name} } //= ['function', $params, $internal];
    } elsif ($e->{kind} eq 'type') {
      $names{ $e->{name} } = ['type', '', 1];
    } elsif ($e->{kind} eq 'variable') {
      next if $e->{qual} ne '' || ($e->{head} // '') =~ /\bextern\b/;
      $names{ $e->{name} } = ['variable', '', 1];
    } elsif ($e->{kind} eq 'alias') {
      (my $target = $e->{target}) =~ s/\s+//g;
      $names{ $e->{name} } = ['alias', $target, 1];
    }
  }
  my %undone;
  for my $d (@$directives) {
    $undone{$1} = 1 if $d->[1] =~ /^\s*#\s*undef\s+($name_re)/;
  }
  for my $d (@$directives) {
    next unless $d->[1] =~ /^\s*#\s*define\s+($name_re)(.*)$/s;
    my ($name, $body) = ($1, $2);
    next if $undone{$name};
    $body =~ s/\s+//g;
    $names{$name} = ['macro', $body, 1];
  }
  return \%names;
}

my @clashes;
for my $folder (sort keys %folders) {
  my @files = sort @{ $folders{$folder} };
  next if @files < 2;
  my (%by_name, $programs);
  for my $file (@files) {
    my $names = names_of($file);
    $programs++ if delete $names->{"\0main"};
    push @{ $by_name{$_} }, [$file, @{ $names->{$_} }] for keys %$names;
  }
  next if ($programs // 0) == @files;    # programs of their own, each compiled alone
  for my $name (sort keys %by_name) {
    my @defs = @{ $by_name{$name} };
    next if @defs < 2;
    my %kinds = map { $_->[1] => 1 } @defs;
    if (keys %kinds == 1) {
      my $kind = $defs[0][1];
      # The same alias or macro twice is no clash; overloads of an outside function neither.
      my %details = map { $_->[2] => 1 } @defs;
      next if ($kind eq 'alias' || $kind eq 'macro') && keys %details == 1;
      next if $kind eq 'function' && keys %details == @defs && !grep { $_->[3] } @defs;
    }
    push @clashes, "$name: " . join(', ', map { $_->[0] } @defs);
  }
}
if (@clashes) {
  print STDERR "Names defined at namespace scope by more than one file of a folder (a unity batch of both fails;\n"
    . "rename one, or move a shared helper into a header):\n";
  print STDERR "  $_\n" for @clashes;
  exit 1;
}
printf "Unity names: %d folders, no name defined twice in one\n", scalar keys %folders;
